#include <algorithm>

#include "solver/isa.h"
#include "solver/random.h"
#include "solver/sample.h"
#include "solver/solver.h"

// Both advections visit every cell once per frame; they are written so the
// compiler can turn the row loop of a column into vector code (the reads at the
// sampled corners become gathers).
//
// The floor of a sampling point must raise the invalid flag when it does not
// fit a 32-bit integer. A column (or a run of rows) is therefore first checked
// as a whole: when every point fits, the fast loop runs, which needs no test;
// otherwise the column goes through the plain cell-by-cell sample, which raises
// the flag exactly as always. The sums are formed in the same order either way,
// so the values are the same to the last bit.

namespace tsim {

namespace {

[[gnu::always_inline]] inline void copyField(const Grid& from, Grid& to, int Mv, int Nv) {
    for (int i = 1; i <= Mv; ++i) {
        const double* __restrict f = from[i];
        double* __restrict t = to[i];
        for (int j = 1; j <= Nv; ++j) t[j] = f[j];
    }
}

[[gnu::always_inline]] inline void advectflowBody(SimState& s) {
    const int Mv = s.Mv, Nv = s.Nv, R = s.vx.rows();
    copyField(s.vx, s.vxtemp, Mv, Nv);
    copyField(s.vy, s.vytemp, Mv, Nv);
    const double* __restrict X = s.vxtemp.data();
    const double* __restrict Y = s.vytemp.data();
    for (int i = 1; i <= Mv; ++i) {
        const double* __restrict xc = s.vxtemp[i];
        const double* __restrict yc = s.vytemp[i];
        double* __restrict vx = s.vx[i];
        double* __restrict vy = s.vy[i];

        int bad = 0;
        for (int j = 1; j <= Nv; ++j) bad |= floorMisfit(i - xc[j]) | floorMisfit(j - yc[j]);

        if (!bad) {
#pragma GCC ivdep
            for (int j = 1; j <= Nv; ++j) {
                const FittingPoint p = locateFitting(i - xc[j], j - yc[j], Mv, Nv, R);
                vx[j] = sampleFitting(X, p);
                vy[j] = sampleFitting(Y, p);
            }
        } else {
            for (int j = 1; j <= Nv; ++j) {
                const SamplePoint p = locate(i - xc[j], j - yc[j], Mv, Nv);
                vx[j] = sample(s.vxtemp, p);
                vy[j] = sample(s.vytemp, p);
            }
        }
    }
}

// Rows of a column whose random offsets are drawn at once.
constexpr int kRun = 128;

[[gnu::always_inline]] inline void advectTempBody(SimState& s, Random& random,
                                                  const std::function<bool()>& heater) {
    const int Mv = s.Mv, Nv = s.Nv, R = s.temp_temp.rows();

    // The decayed copy, with the three top rows sampled as cold (0.999 * 0).
    for (int i = 1; i <= Mv; ++i) {
        const double* __restrict t = s.temperature[i];
        double* __restrict tt = s.temp_temp[i];
        const int cold = std::min(3, Nv);
        for (int j = 1; j <= cold; ++j) tt[j] = 0;
        for (int j = cold + 1; j <= Nv; ++j) tt[j] = 0.999 * t[j];
    }

    const double* __restrict TT = s.temp_temp.data();
    double offsets[2 * kRun];
    for (int i = 1; i <= Mv; ++i) {
        const double* __restrict vxc = s.vx[i];
        const double* __restrict vyc = s.vy[i];
        double* __restrict temp = s.temperature[i];
        for (int first = 1; first <= Nv; first += kRun) {
            const int last = std::min(Nv, first + kRun - 1);
            const int n = last - first + 1;
            // Two draws per cell, x before y, in row order.
            for (int k = 0; k < 2 * n; ++k) offsets[k] = random.uniform();
            const double* __restrict r = offsets;  // r[2k], r[2k + 1] belong to row first + k

            int bad = 0;
            for (int j = first; j <= last; ++j)
                bad |= floorMisfit(i - vxc[j] + (2 * r[2 * (j - first)] - 1)) |
                       floorMisfit(j - vyc[j] + (2 * r[2 * (j - first) + 1] - 1));

            if (!bad) {
#pragma GCC ivdep
                for (int j = first; j <= last; ++j) {
                    const double x = i - vxc[j] + (2 * r[2 * (j - first)] - 1);
                    const double y = j - vyc[j] + (2 * r[2 * (j - first) + 1] - 1);
                    temp[j] = sampleFitting(TT, locateFitting(x, y, Mv, Nv, R));
                }
            } else {
                for (int j = first; j <= last; ++j) {
                    const double x = i - vxc[j] + (2 * r[2 * (j - first)] - 1);
                    const double y = j - vyc[j] + (2 * r[2 * (j - first) + 1] - 1);
                    temp[j] = sample(s.temp_temp, x, y, Mv, Nv);
                }
            }

            // The heater strip, cell by cell in row order.
            for (int j = std::max(first, Nv - 1); j <= last; ++j) {
                if (!isHeaterCell(s, i, j)) continue;
                if (heater())
                    temp[j] = 10;
                else
                    temp[j] = 0.9 * temp[j];
            }
        }
    }
}

[[gnu::target("avx512f")]] void advectflowAvx512(SimState& s) { advectflowBody(s); }
[[gnu::target("avx2")]] void advectflowAvx2(SimState& s) { advectflowBody(s); }
void advectflowBaseline(SimState& s) { advectflowBody(s); }

[[gnu::target("avx512f")]] void advectTempAvx512(SimState& s, Random& random,
                                                 const std::function<bool()>& heater) {
    advectTempBody(s, random, heater);
}
[[gnu::target("avx2")]] void advectTempAvx2(SimState& s, Random& random,
                                            const std::function<bool()>& heater) {
    advectTempBody(s, random, heater);
}
void advectTempBaseline(SimState& s, Random& random, const std::function<bool()>& heater) {
    advectTempBody(s, random, heater);
}

}  // namespace

void advectflow(SimState& s) {
    switch (currentIsa()) {
        case Isa::avx512: return advectflowAvx512(s);
        case Isa::avx2: return advectflowAvx2(s);
        case Isa::baseline: return advectflowBaseline(s);
    }
}

void advect_temp(SimState& s, Random& random, const std::function<bool()>& heater) {
    switch (currentIsa()) {
        case Isa::avx512: return advectTempAvx512(s, random, heater);
        case Isa::avx2: return advectTempAvx2(s, random, heater);
        case Isa::baseline: return advectTempBaseline(s, random, heater);
    }
}

}  // namespace tsim
