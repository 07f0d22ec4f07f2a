#include "tracers.h"

#include <cmath>

#include "random.h"
#include "sample.h"

namespace tsim {

void movetracers(SimState& s, Random& random) {
    const int Mv = s.Mv, Nv = s.Nv;
    const double decim = s.decim;
    for (int k = 1; k <= s.markerN; ++k) {
        const double x = s.markerx[k];
        const double y = s.markery[k];

        // A pixel position lies half a cell before the cell index it samples:
        // column 1 is met exactly at x = decim / 2.
        const SamplePoint p = locate(x / decim + 0.5, y / decim + 0.5, Mv, Nv);
        const double u = sample(s.vxtemp, p);
        const double v = sample(s.vytemp, p);

        s.markerxold3[k] = s.markerxold2[k];
        s.markeryold3[k] = s.markeryold2[k];
        s.markerxold2[k] = s.markerxold[k];
        s.markeryold2[k] = s.markeryold[k];
        s.markerxold[k] = x;
        s.markeryold[k] = y;

        s.markerx[k] = (x + u * decim) + (random.uniform() - 0.5);
        s.markery[k] = (y + v * decim) + (random.uniform() - 0.5);

        s.markervel[k] = std::log(1 + 10 * std::sqrt(u * u + v * v));

        const double nx = s.markerx[k], ny = s.markery[k];
        if (!(nx <= s.M - 2 && nx >= 0 && ny <= s.N - 1 && ny >= 0)) {
            s.markerx[k] = random.uniform() * (s.M - 2);
            s.markery[k] = random.uniform() * (s.N - 1);
            s.markerxold[k] = s.markerxold2[k] = s.markerxold3[k] = s.markerx[k];
            s.markeryold[k] = s.markeryold2[k] = s.markeryold3[k] = s.markery[k];
        }
    }
}

}  // namespace tsim
