#include "random.h"
#include "sample.h"
#include "solver.h"

namespace tsim {

namespace {
void copyCells(const Grid& from, Grid& to, int Mv, int Nv) {
    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) to[i][j] = from[i][j];
}
}  // namespace

void advectflow(SimState& s) {
    const int Mv = s.Mv, Nv = s.Nv;
    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) {
            s.vxtemp[i][j] = s.vx[i][j];
            s.vytemp[i][j] = s.vy[i][j];
        }
    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) {
            const double x = i - s.vxtemp[i][j];
            const double y = j - s.vytemp[i][j];
            const SamplePoint p = locate(x, y, Mv, Nv);
            s.vx[i][j] = sample(s.vxtemp, p);
            s.vy[i][j] = sample(s.vytemp, p);
        }
}

void advect_temp(SimState& s, Random& random, const std::function<bool()>& heater) {
    const int Mv = s.Mv, Nv = s.Nv;
    copyCells(s.temperature, s.temp_temp, Mv, Nv);
    // Draw heat out at the top: the copy's three top rows are sampled as cold.
    // (A grid of fewer than three rows only has the rows it has.)
    for (int row = 1; row <= 3 && row <= Nv; ++row)
        for (int i = 1; i <= Mv; ++i) s.temp_temp[i][row] = 0;
    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) s.temp_temp[i][j] = 0.999 * s.temp_temp[i][j];

    for (int i = 1; i <= Mv; ++i)
        for (int j = 1; j <= Nv; ++j) {
            const double x = i - s.vx[i][j] + (2 * random.uniform() - 1);
            const double y = j - s.vy[i][j] + (2 * random.uniform() - 1);
            s.temperature[i][j] = sample(s.temp_temp, x, y, Mv, Nv);
            if (isHeaterCell(s, i, j)) {
                if (heater())
                    s.temperature[i][j] = 10;
                else
                    s.temperature[i][j] = 0.9 * s.temperature[i][j];
            }
        }
}

}  // namespace tsim
