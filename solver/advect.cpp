// Both advections visit every cell once per frame. They are compiled for each
// instruction set in the build and sample a vector of rows at a time (the reads
// at the sampled corners are gathers).
//
// The floor of a sampling point must raise the invalid flag when it does not
// fit a 32-bit integer. The vector loop therefore checks each vector of points
// before it samples them; at the first that does not fit, the whole column (or
// run of rows) goes through the plain cell-by-cell sample, which raises the
// flag exactly as always. The vectors done before only made operations the
// plain sample makes again on the same values, so they raise no other flag.
// A run shorter than a vector is sampled a row at a time by the same code. The
// sums are formed in the same order either way, so the values are the same to
// the last bit.
//
// The last vector of a column ends with its last row and may overlap the one
// before it: a cell's new value depends only on the copies, so a cell done
// twice gets the same value, and raises the same flags, twice.

#include <algorithm>

#include "solver/fperror.h"
#include "solver/random.h"
#include "solver/sample.h"
#include "solver/solver.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "solver/advect.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "solver/sample-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Rows first..first + n - 1 of column i: vx and vy sampled from the copies at
// the backtraced points. False when a floor does not fit; the run is then
// done again the plain way, which reads only the copies.
bool AdvectRun(const SimState& s, int i, int first, int n, double* HWY_RESTRICT vx,
               double* HWY_RESTRICT vy) {
    const double* HWY_RESTRICT X = s.vxtemp.data();
    const double* HWY_RESTRICT Y = s.vytemp.data();
    const double* HWY_RESTRICT xc = s.vxtemp[i];
    const double* HWY_RESTRICT yc = s.vytemp[i];
    const double col = i;
    const SampleGrid grid(s.Mv, s.Nv, s.vxtemp.rows());
    return SampleRun(
        hn::ScalableTag<double>(), first, n, grid,
        [&](auto d, int j, auto& x, auto& y) HWY_ATTR {
            x = hn::Sub(hn::Set(d, col), hn::LoadU(d, xc + j));
            y = hn::Sub(hn::Iota(d, j), hn::LoadU(d, yc + j));
        },
        [&](auto d, int j, const auto& sample) HWY_ATTR {
            hn::StoreU(sample(X), d, vx + j);
            hn::StoreU(sample(Y), d, vy + j);
        });
}

// Rows first..first + n - 1 of column i: the temperature sampled from the
// decayed copy at the points offset by 2 u - 1 along x and along y, the two
// numbers u of a row side by side in `draws`. False when a floor does not
// fit; the run is then done again the plain way, which does not read the
// temperature.
bool TransportRun(const SimState& s, int i, int first, int n, const double* HWY_RESTRICT draws,
                  double* HWY_RESTRICT temp) {
    const double* HWY_RESTRICT TT = s.temp_temp.data();
    const double* HWY_RESTRICT vxc = s.vx[i];
    const double* HWY_RESTRICT vyc = s.vy[i];
    const double col = i;
    const SampleGrid grid(s.Mv, s.Nv, s.temp_temp.rows());
    return SampleRun(
        hn::ScalableTag<double>(), first, n, grid,
        [&](auto d, int j, auto& x, auto& y) HWY_ATTR {
            hn::Vec<decltype(d)> ux, uy;
            hn::LoadInterleaved2(d, draws + 2 * (j - first), ux, uy);
            const auto two = hn::Set(d, 2.0), one = hn::Set(d, 1.0);
            x = hn::Add(hn::Sub(hn::Set(d, col), hn::LoadU(d, vxc + j)),
                        hn::Sub(hn::Mul(two, ux), one));
            y = hn::Add(hn::Sub(hn::Iota(d, j), hn::LoadU(d, vyc + j)),
                        hn::Sub(hn::Mul(two, uy), one));
        },
        [&](auto d, int j, const auto& sample) HWY_ATTR { hn::StoreU(sample(TT), d, temp + j); });
}

// Cells 1..Mv by 1..Nv of `from` copied into `to`.
void CopyCells(const Grid& from, Grid& to, int Mv, int Nv) {
    for (int i = 1; i <= Mv; ++i) CopyRun(hn::ScalableTag<double>(), from[i] + 1, to[i] + 1, Nv);
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tsim {

HWY_EXPORT(AdvectRun);
HWY_EXPORT(TransportRun);
HWY_EXPORT(CopyCells);

namespace {

// Rows of a column whose random offsets are drawn at once.
constexpr int kRun = 128;

}  // namespace

void advectflow(SimState& s) {
    const int Mv = s.Mv, Nv = s.Nv;
    HWY_DYNAMIC_DISPATCH(CopyCells)(s.vx, s.vxtemp, Mv, Nv);
    HWY_DYNAMIC_DISPATCH(CopyCells)(s.vy, s.vytemp, Mv, Nv);
    for (int i = 1; i <= Mv; ++i) {
        if (HWY_DYNAMIC_DISPATCH(AdvectRun)(s, i, 1, Nv, s.vx[i], s.vy[i])) continue;
        for (int j = 1; j <= Nv; ++j) {
            const SamplePoint p = locate(i - s.vxtemp[i][j], j - s.vytemp[i][j], Mv, Nv);
            s.vx[i][j] = sample(s.vxtemp, p);
            s.vy[i][j] = sample(s.vytemp, p);
        }
    }
    checkVelocityWritten(s);
}

void advect_temp(SimState& s, Random& random, const std::function<bool()>& heater) {
    const int Mv = s.Mv, Nv = s.Nv;

    // The decayed copy, with the top rows sampled as cold.
    for (int i = 1; i <= Mv; ++i) {
        const double* t = s.temperature[i];
        double* tt = s.temp_temp[i];
        const int cold = std::min(model::cooledRows, Nv);
        for (int j = 1; j <= cold; ++j) tt[j] = 0;
        for (int j = cold + 1; j <= Nv; ++j) tt[j] = model::temperatureDecay * t[j];
    }

    double draws[2 * kRun];  // a run's random numbers
    for (int i = 1; i <= Mv; ++i) {
        double* temp = s.temperature[i];
        for (int first = 1; first <= Nv; first += kRun) {
            const int last = std::min(Nv, first + kRun - 1);
            const int n = last - first + 1;
            // Two draws per cell, x before y, in row order.
            random.uniform(draws, 2 * n);
            if (!HWY_DYNAMIC_DISPATCH(TransportRun)(s, i, first, n, draws, temp)) {
                for (int j = first; j <= last; ++j) {
                    const double* u = draws + 2 * (j - first);
                    const double x = i - s.vx[i][j] + (2 * u[0] - 1);
                    const double y = j - s.vy[i][j] + (2 * u[1] - 1);
                    temp[j] = sample(s.temp_temp, x, y, Mv, Nv);
                }
            }

            // The heater strip, cell by cell in row order.
            for (int j = std::max(first, Nv - model::heaterRows + 1); j <= last; ++j) {
                if (!isHeaterCell(s, i, j)) continue;
                if (heater())
                    temp[j] = model::heaterTemperature;
                else
                    temp[j] = model::heaterCooling * temp[j];
            }
        }
    }
    // The decayed copy only scales values checked before.
    checkTemperatureWritten(s);
}

}  // namespace tsim
#endif  // HWY_ONCE
