#include "sim/quantities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "solver/reading.h"

// The sums over the cells and the tracers keep sixteen running lanes: within
// a run (the rows 1..Nv of one column, or the tracers 1..markerN) value n goes
// to lane n mod 16, runs follow each other in order, and the lanes meet in
// one fixed tree at the end. Each lane's additions come in the same order
// whatever the vector unit holds, so every instruction set gives the same
// bits; two vectors take as many of the lanes as they hold, and the others
// follow in passes of their own. The largest values need no order: only the
// sign of a zero could differ, and a zero comes out as +0.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sim/quantities.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

constexpr int kLanes = 16;

// One vector of cells: `t` the temperatures to add, `tm` those to compare
// (the same, but the lowest value in a lane that holds no cell), `u` and `v`
// the velocity.
template <class V>
HWY_INLINE void AddCells(V t, V tm, V u, V v, V& sumT, V& maxT, V& sumE, V& maxE) {
    sumT = hn::Add(sumT, t);
    maxT = hn::Max(maxT, tm);
    const V speed2 = hn::Add(hn::Mul(u, u), hn::Mul(v, v));
    sumE = hn::Add(sumE, speed2);
    maxE = hn::Max(maxE, speed2);
}

// The lanes of the cells' sums and largest values: out[q * 16 + lane] for q =
// 0 the temperature's sum, 1 its largest value, 2 the sum of the squared
// speeds, 3 their largest value. The largest values are sound only where
// there is no NaN, which the sums show.
void CellLanes(const SimState& s, double* HWY_RESTRICT out) {
    const hn::CappedTag<double, kLanes / 2> d;
    const int N = static_cast<int>(hn::Lanes(d));
    const int Nv = s.Nv;
    const int full = Nv / kLanes * kLanes;  // rows in whole runs of sixteen
    const int rest = Nv - full;
    // A column's partial sixteen is read where it lies, the next columns
    // following it in memory; near the grid's end it is copied here first,
    // padded with zeros.
    const std::size_t size = s.temperature.size();
    HWY_ALIGN double padT[kLanes], padU[kLanes], padV[kLanes];
    const auto lowest = hn::Set(d, -std::numeric_limits<double>::infinity());
    for (int k = 0; k < kLanes; k += 2 * N) {
        auto sumT0 = hn::Zero(d), sumT1 = hn::Zero(d);
        auto maxT0 = lowest, maxT1 = lowest;
        auto sumE0 = hn::Zero(d), sumE1 = hn::Zero(d);
        auto maxE0 = lowest, maxE1 = lowest;
        // Which lanes of the partial sixteen hold cells of the column. The
        // others add zeros (a lane's sum starts at +0 and is never -0, so they
        // change nothing) and compare as a zero speed and the lowest
        // temperature.
        const auto in0 = hn::FirstN(d, static_cast<std::size_t>(std::clamp(rest - k, 0, N)));
        const auto in1 = hn::FirstN(d, static_cast<std::size_t>(std::clamp(rest - k - N, 0, N)));
        for (int i = 1; i <= s.Mv; ++i) {
            const double* t = s.temperature[i] + 1;
            const double* u = s.vx[i] + 1;
            const double* v = s.vy[i] + 1;
            for (int j = 0; j < full; j += kLanes) {
                const auto t0 = hn::LoadU(d, t + j + k), t1 = hn::LoadU(d, t + j + k + N);
                AddCells(t0, t0, hn::LoadU(d, u + j + k), hn::LoadU(d, v + j + k), sumT0, maxT0,
                         sumE0, maxE0);
                AddCells(t1, t1, hn::LoadU(d, u + j + k + N), hn::LoadU(d, v + j + k + N), sumT1,
                         maxT1, sumE1, maxE1);
            }
            if (rest <= k) continue;
            const double* tt = t + full;
            const double* tu = u + full;
            const double* tv = v + full;
            if (static_cast<std::size_t>(tt - s.temperature[0]) + kLanes > size) {
                for (int r = 0; r < kLanes; ++r) {
                    const bool in = r < rest;
                    padT[r] = in ? tt[r] : 0.0;
                    padU[r] = in ? tu[r] : 0.0;
                    padV[r] = in ? tv[r] : 0.0;
                }
                tt = padT;
                tu = padU;
                tv = padV;
            }
            const auto t0 = hn::IfThenElseZero(in0, hn::LoadU(d, tt + k));
            const auto t1 = hn::IfThenElseZero(in1, hn::LoadU(d, tt + k + N));
            AddCells(t0, hn::IfThenElse(in0, t0, lowest),
                     hn::IfThenElseZero(in0, hn::LoadU(d, tu + k)),
                     hn::IfThenElseZero(in0, hn::LoadU(d, tv + k)), sumT0, maxT0, sumE0, maxE0);
            AddCells(t1, hn::IfThenElse(in1, t1, lowest),
                     hn::IfThenElseZero(in1, hn::LoadU(d, tu + k + N)),
                     hn::IfThenElseZero(in1, hn::LoadU(d, tv + k + N)), sumT1, maxT1, sumE1, maxE1);
        }
        hn::StoreU(sumT0, d, out + 0 * kLanes + k);
        hn::StoreU(sumT1, d, out + 0 * kLanes + k + N);
        hn::StoreU(maxT0, d, out + 1 * kLanes + k);
        hn::StoreU(maxT1, d, out + 1 * kLanes + k + N);
        hn::StoreU(sumE0, d, out + 2 * kLanes + k);
        hn::StoreU(sumE1, d, out + 2 * kLanes + k + N);
        hn::StoreU(maxE0, d, out + 3 * kLanes + k);
        hn::StoreU(maxE1, d, out + 3 * kLanes + k + N);
    }
}

// The lanes of the sum of values[0 .. n-1].
void SumLanes(const double* HWY_RESTRICT values, int n, double* HWY_RESTRICT out) {
    const hn::CappedTag<double, kLanes / 2> d;
    const int N = static_cast<int>(hn::Lanes(d));
    const int full = n / kLanes * kLanes;
    HWY_ALIGN double tail[kLanes];
    for (int r = 0; r < kLanes; ++r) tail[r] = full + r < n ? values[full + r] : 0.0;
    for (int k = 0; k < kLanes; k += 2 * N) {
        auto sum0 = hn::Zero(d), sum1 = hn::Zero(d);
        for (int j = 0; j < full; j += kLanes) {
            sum0 = hn::Add(sum0, hn::LoadU(d, values + j + k));
            sum1 = hn::Add(sum1, hn::LoadU(d, values + j + k + N));
        }
        if (full < n) {
            sum0 = hn::Add(sum0, hn::Load(d, tail + k));
            sum1 = hn::Add(sum1, hn::Load(d, tail + k + N));
        }
        hn::StoreU(sum0, d, out + k);
        hn::StoreU(sum1, d, out + k + N);
    }
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tsim {

HWY_EXPORT(CellLanes);
HWY_EXPORT(SumLanes);

namespace {

constexpr double none = std::numeric_limits<double>::quiet_NaN();
constexpr int kLanes = 16;

// The lanes' sum, in pairs, then pairs of pairs, ...
double sum(const double* a) {
    double pairs[kLanes / 2];
    for (int k = 0; k < kLanes / 2; ++k) pairs[k] = a[2 * k] + a[2 * k + 1];
    double quads[kLanes / 4];
    for (int k = 0; k < kLanes / 4; ++k) quads[k] = pairs[2 * k] + pairs[2 * k + 1];
    return (quads[0] + quads[1]) + (quads[2] + quads[3]);
}

// The largest lane, NaN where `total` (their values' sum) shows a NaN among
// them; a zero comes out as +0 whichever lanes held which sign.
double largest(const double* a, double total) {
    if (std::isnan(total)) return none;
    double m = a[0];
    for (int k = 1; k < kLanes; ++k) m = a[k] > m ? a[k] : m;
    return m + 0.0;
}

}  // namespace

void measure(const SimState& s, const FrameFacts& facts, QuantityRow& row) {
    auto put = [&row](Column c, double value) { row[columnIndex(c)] = value; };

    put(Column::frame, static_cast<double>(facts.frame));
    const bool read = facts.reading >= 0;
    put(Column::reading, read ? static_cast<double>(facts.reading) : none);
    put(Column::reading_vel1, read ? model::readingSpeed(facts.reading) : none);
    put(Column::vel1, s.vel1);
    put(Column::vel2, s.vel2);
    put(Column::diff, s.diff);
    put(Column::heater, facts.heater ? 1 : 0);
    put(Column::lamp, facts.lamp < 0 ? none : facts.lamp > 0 ? 1 : 0);

    if (s.Mv > 0 && s.Nv > 0) {
        double cells[4 * kLanes];
        HWY_DYNAMIC_DISPATCH(CellLanes)(s, cells);
        const double count = static_cast<double>(s.Mv) * s.Nv;
        const double temperature = sum(cells + 0 * kLanes);
        const double energy = sum(cells + 2 * kLanes);
        put(Column::temp_mean, temperature / count);
        put(Column::temp_max, largest(cells + 1 * kLanes, temperature));
        put(Column::kinetic_energy, energy);
        // The square root rises with its argument: the root of the largest
        // square is the largest speed.
        put(Column::speed_max, std::sqrt(largest(cells + 3 * kLanes, energy)));
    } else {
        for (Column c :
             {Column::temp_mean, Column::temp_max, Column::kinetic_energy, Column::speed_max})
            put(c, none);
    }

    if (s.markerN > 0) {
        double speeds[kLanes];
        HWY_DYNAMIC_DISPATCH(SumLanes)(s.markervel.data() + 1, s.markerN, speeds);
        put(Column::tracer_speed_mean, sum(speeds) / s.markerN);
    } else {
        put(Column::tracer_speed_mean, none);
    }
}

}  // namespace tsim
#endif  // HWY_ONCE
