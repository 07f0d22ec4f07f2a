/*
 * Builds a fresh tank from a Layout, setting the sizes first because the grids, scratch columns
 * and tracer arrays are dimensioned from them.
 */
#include "solver/state.h"

#include "solver/random.h"
#include "solver/solver.h"

namespace tsim {

void initState(SimState& s, Random& random, const Layout& layout) {
    s.decim = layout.decim;
    s.M = layout.M;
    s.N = layout.N;
    // Integer division drops a partial cell at the edge: 1283 / 10 gives 128 columns, leaving 3
    // pixels over. decim must not be zero.
    s.Mv = s.M / s.decim;
    s.Nv = s.N / s.decim;
    s.markerN = layout.markerN;
    s.diff = model::viscosityAt(layout.viscosityPosition);

    for (Grid* g : {&s.vx, &s.vy, &s.vxtemp, &s.vytemp, &s.temperature, &s.temp_temp})
        *g = Grid(s.Mv, s.Nv);
    s.relaxColumns.assign(relaxColumnsSize(s.Mv, s.Nv), 0.0);

    // Tracers are numbered from 1, so 12000 need 12001 elements; a negative count is taken as
    // none.
    const auto count = static_cast<std::size_t>(s.markerN < 0 ? 0 : s.markerN) + 1;
    for (TracerArray* a : {&s.markerx, &s.markery, &s.markerxold, &s.markeryold, &s.markerxold2,
                           &s.markeryold2, &s.markerxold3, &s.markeryold3, &s.markervel})
        a->assign(count, 0.0);

    for (int k = 1; k <= s.markerN; ++k) {
        s.markerx[k] = random.uniform() * (s.M - model::seedMargin);
        s.markery[k] = random.uniform() * (s.N - 1);
        // Without this the past positions would stay at the zeros assigned above.
        s.markerxold[k] = s.markerxold2[k] = s.markerxold3[k] = s.markerx[k];
        s.markeryold[k] = s.markeryold2[k] = s.markeryold3[k] = s.markery[k];
    }

    s.inposx = model::jetInset;
    s.inposy = model::jetY;
    s.inposx2 = s.M - model::jetInset;
    s.inposy2 = model::jetY;

    s.vel1 = 0;
    s.vel2 = 0;
}

}  // namespace tsim
