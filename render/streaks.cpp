#include "render/streaks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "render/bitmap.h"
#include "render/redraw.h"

// A frame draws some 36000 short lines. Walking each pixel by pixel costs a
// mispredicted loop exit per line (how long a line is is as good as random),
// so the lines of a run of streaks are first turned into a list of pixels,
// each line as one whole vector of pixel offsets, and the list is then written
// in one loop. The list keeps the drawing order, so later streaks still cover
// earlier ones.

#ifndef TANKSIM_RENDER_STREAKS_TABLE
#define TANKSIM_RENDER_STREAKS_TABLE
namespace tsim {
namespace {

// Lines shorter than this many steps take their pixels from the table.
constexpr int kShort = 16;

// kMinorSteps[len][minor][i]: how far a line of len steps along its longer
// axis, rising minor along the other, has moved along the other axis after i
// steps: floor((2 i minor + len) / (2 len)), the nearest pixel with halves
// moving away from the line's start. Entries past i = len are never drawn.
using MinorSteps = std::array<std::array<std::array<std::uint8_t, kShort>, kShort>, kShort>;

constexpr MinorSteps makeMinorSteps() {
    MinorSteps t{};
    for (int len = 1; len < kShort; ++len)
        for (int minor = 0; minor <= len; ++minor)
            for (int i = 0; i < kShort; ++i)
                t[len][minor][i] = static_cast<std::uint8_t>((2 * i * minor + len) / (2 * len));
    return t;
}

constexpr MinorSteps kMinorSteps = makeMinorSteps();

}  // namespace
}  // namespace tsim
#endif  // TANKSIM_RENDER_STREAKS_TABLE

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/streaks.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Write the listed pixels in order.
void Flush(QRgb* HWY_RESTRICT origin, const std::int32_t* HWY_RESTRICT at,
           const QRgb* HWY_RESTRICT colour, int listed) {
    for (int n = 0; n < listed; ++n) origin[at[n]] = colour[n];
}

int DrawShortStreaks(const StreakPicture& picture, const StreakRun& run, int first,
                     StreakScratch& scratch) {
    const hn::CappedTag<std::int32_t, kShort> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto pitch = static_cast<std::int32_t>(picture.pitch);
    const auto width = static_cast<unsigned>(picture.width);
    const auto height = static_cast<unsigned>(picture.height);
    std::int32_t* HWY_RESTRICT offsets = scratch.offsets.data();
    QRgb* HWY_RESTRICT listColours = scratch.colours.data();
    int listed = 0;

    int k = first;
    for (; k < run.count; ++k) {
        const Point q[4] = {{run.x[0][k], run.y[0][k]},
                            {run.x[1][k], run.y[1][k]},
                            {run.x[2][k], run.y[2][k]},
                            {run.x[3][k], run.y[3][k]}};
        bool inside = true;
        for (int n = 0; n < 4; ++n)
            inside &=
                static_cast<unsigned>(q[n].x) < width && static_cast<unsigned>(q[n].y) < height;
        if (!inside) break;
        // Inside the picture no difference of coordinates overflows.
        int longest = 0;
        for (int n = 0; n < 3; ++n)
            longest =
                std::max({longest, std::abs(q[n + 1].x - q[n].x), std::abs(q[n + 1].y - q[n].y)});
        if (longest >= kShort) break;
        if (listed > StreakScratch::kListed) {
            Flush(picture.origin, offsets, listColours, listed);
            listed = 0;
        }
        const auto colour = hn::Set(du, toRgb(run.colour[k]));
        for (int n = 0; n < 3; ++n) {
            const Point a = q[n], b = q[n + 1];
            const int dx = b.x - a.x, dy = b.y - a.y;
            const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
            const bool xMajor = adx >= ady;
            const std::int32_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -pitch : pitch;
            const int len = xMajor ? adx : ady, minor = xMajor ? ady : adx;
            const std::int32_t start = a.y * pitch + a.x;
            // The line lists a whole table row; only its first len + 1 entries
            // count, the rest is overwritten by the next line.
            const std::uint8_t* steps = kMinorSteps[len][minor].data();
            const auto vStart = hn::Set(d, start);
            const auto vM = hn::Set(d, xMajor ? sx : sy), vN = hn::Set(d, xMajor ? sy : sx);
            for (int i = 0; i < kShort; i += lanes) {
                const auto minorSteps = hn::PromoteTo(d, hn::LoadU(d8, steps + i));
                const auto at =
                    hn::Add(vStart, hn::Add(hn::Mul(hn::Iota(d, i), vM), hn::Mul(minorSteps, vN)));
                hn::StoreU(at, d, offsets + listed + i);
                hn::StoreU(colour, du, listColours + listed + i);
            }
            // The pixels are written a while later: ask for the line's start now.
            __builtin_prefetch(picture.origin + start, 1);
            listed += len + 1;
        }
    }
    Flush(picture.origin, offsets, listColours, listed);
    return k;
}

// The positions and ramp values of tracers first..first + n - 1 into `run`,
// in blocks of a vector of D, the last block overlapping the one before.
template <class D>
bool RoundBlocks(D d, const SimState& s, int first, int n, StreakRun& run) {
    const hn::Rebind<std::int32_t, D> di;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const double* const x[4] = {s.markerx.data(), s.markerxold.data(), s.markerxold2.data(),
                                s.markerxold3.data()};
    const double* const y[4] = {s.markery.data(), s.markeryold.data(), s.markeryold2.data(),
                                s.markeryold3.data()};
    const double* const speed = s.markervel.data();
    const auto roundLo = hn::Set(d, roundLow), roundHi = hn::Set(d, roundHigh);
    const auto truncLo = hn::Set(d, truncLow), truncHi = hn::Set(d, truncHigh);
    const auto toRamp = hn::Set(d, speedToRamp), shift = hn::Set(d, roundingShift);
    const auto fitsRound = [&](auto v) { return hn::And(hn::Ge(v, roundLo), hn::Lt(v, roundHi)); };

    // Every value is checked before any is converted.
    auto fit = hn::FirstN(d, lanes);
    for (int m = 0;; m += lanes) {
        m = std::min(m, n - lanes);
        const int k = first + m;
        const auto ramp = hn::Mul(hn::LoadU(d, speed + k), toRamp);
        fit = hn::And(fit, hn::And(hn::Gt(ramp, truncLo), hn::Lt(ramp, truncHi)));
        for (int q = 0; q < 4; ++q)
            fit = hn::And(
                fit, hn::And(fitsRound(hn::LoadU(d, x[q] + k)), fitsRound(hn::LoadU(d, y[q] + k))));
        if (m == n - lanes) break;
    }
    if (!hn::AllTrue(d, fit)) return false;

    int ramps[StreakRun::kMost];
    for (int m = 0;; m += lanes) {
        m = std::min(m, n - lanes);
        const int k = first + m;
        hn::StoreU(hn::DemoteTo(di, hn::Mul(hn::LoadU(d, speed + k), toRamp)), di, ramps + m);
        for (int q = 0; q < 4; ++q) {
            const auto rx = hn::Sub(hn::Add(hn::LoadU(d, x[q] + k), shift), shift);
            const auto ry = hn::Sub(hn::Add(hn::LoadU(d, y[q] + k), shift), shift);
            hn::StoreU(hn::DemoteTo(di, rx), di, run.x[q] + m);
            hn::StoreU(hn::DemoteTo(di, ry), di, run.y[q] + m);
        }
        if (m == n - lanes) break;
    }
    bool skipped = false;
    for (int m = 0; m < n; ++m) {
        run.colour[m] =
            rampColors[static_cast<std::size_t>(std::clamp(ramps[m], -1, rampWhite) + 1)];
        skipped |= speed[first + m] > speedCutOff;
    }
    run.count = n;
    if (!skipped) return true;
    // Keep the streaks drawn in order: every tracer moves to the next place,
    // which only a drawn one takes up.
    int drawn = 0;
    for (int m = 0; m < n; ++m) {
        for (int q = 0; q < 4; ++q) {
            run.x[q][drawn] = run.x[q][m];
            run.y[q][drawn] = run.y[q][m];
        }
        run.colour[drawn] = run.colour[m];
        drawn += !(speed[first + m] > speedCutOff);
    }
    run.count = drawn;
    return true;
}

bool RoundStreaks(const SimState& s, int first, int count, StreakRun& run) {
    const hn::ScalableTag<double> d;
    if (count >= static_cast<int>(hn::Lanes(d))) return RoundBlocks(d, s, first, count, run);
    return RoundBlocks(hn::CappedTag<double, 1>(), s, first, count, run);
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace tsim {

HWY_EXPORT(DrawShortStreaks);
HWY_EXPORT(RoundStreaks);

// A streak starts with at most kListed listed and adds three lines of a whole
// table row each at most.
StreakScratch::StreakScratch() : offsets(kListed + 3 * kShort), colours(kListed + 3 * kShort) {}

bool StreakPicture::listable() const {
    // Every listed offset, including those of entries past a line's end, lies
    // within (height + kShort) rows of the origin.
    return width > 0 && height > 0 && pitch >= width
           && (static_cast<std::int64_t>(height) + kShort) * pitch <= INT32_MAX;
}

int drawShortStreaks(const StreakPicture& picture, const StreakRun& run, int first,
                     StreakScratch& scratch) {
    if (!picture.listable()) return first;
    return HWY_DYNAMIC_DISPATCH(DrawShortStreaks)(picture, run, first, scratch);
}

bool roundStreaks(const SimState& s, int first, int count, StreakRun& run) {
    if (count <= 0) {
        run.count = 0;
        return true;
    }
    return HWY_DYNAMIC_DISPATCH(RoundStreaks)(s, first, count, run);
}

}  // namespace tsim

#endif  // HWY_ONCE
