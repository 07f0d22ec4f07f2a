#include "render/streaks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "render/bitmap.h"
#include "render/ramp.h"
#include "render/redraw.h"
#include "render/rounding.h"
#include "render/walk.h"

// A frame draws some 36000 short lines. Walking each pixel by pixel costs a
// mispredicted loop exit per line (how long a line is is as good as random),
// so the lines of a run of streaks are first turned into a list of pixels,
// each short line as one whole vector of pixel offsets and the few long ones
// as a vector of steps at a time (a walk would be a chain of dependent steps),
// and the list is then written in one loop. The list keeps the drawing order,
// so later streaks still cover earlier ones.

#ifndef TANKSIM_RENDER_STREAKS_TABLE
#define TANKSIM_RENDER_STREAKS_TABLE
namespace tsim {
namespace {

// Lines shorter than this many steps take their pixels from the table.
constexpr int kShort = 16;
// Longer lines up to this many steps are listed a vector at a time (the
// shipped picture's lines have at most 1282); the arithmetic that finds their
// pixels is exact up to here. Still longer ones are walked.
constexpr int kLongest = 2047;

// kMinorSteps[(len * kShort + minor) * kShort + i]: how far a line of len
// steps along its longer axis, rising minor along the other, has moved along
// the other axis after i steps: floor((2 i minor + len) / (2 len)), the nearest
// pixel with halves moving away from the line's start. Entries past i = len
// are never drawn.
using MinorSteps = std::array<std::uint8_t, kShort * kShort * kShort>;

constexpr MinorSteps makeMinorSteps() {
    MinorSteps t{};
    for (int len = 1; len < kShort; ++len)
        for (int minor = 0; minor <= len; ++minor)
            for (int i = 0; i < kShort; ++i)
                t[static_cast<std::size_t>((len * kShort + minor) * kShort + i)] =
                    static_cast<std::uint8_t>((2 * i * minor + len) / (2 * len));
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
#include "solver/vectors-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Write the listed pixels in order, one by one: as the compiler cannot tell
// the list from the picture here, it keeps the loop plain rather than making
// it a vector scatter, which is slower (one store a pixel either way). At the
// program's cadence the picture's lines have left the caches; each store asks
// for its line `ahead` pixels early, so that many lines are on their way at
// once, more than the stores waiting in the core could ask for.
void Flush(Pixel* origin, const std::int32_t* at, const Pixel* colour, int listed) {
    constexpr int ahead = 128;
    int n = 0;
    for (; n + ahead < listed; ++n) {
        __builtin_prefetch(origin + at[n + ahead], 1);
        origin[at[n]] = colour[n];
    }
    for (; n < listed; ++n) origin[at[n]] = colour[n];
}

int DrawInsideStreaks(const StreakPicture& picture, const StreakRun& run, int first,
                      StreakScratch& scratch) {
    const hn::CappedTag<std::int32_t, kShort> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const hn::Rebind<std::uint8_t, decltype(d)> d8;
    const hn::Rebind<float, decltype(d)> df;
    using V = hn::Vec<decltype(d)>;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const V zero = hn::Zero(d), one = hn::Set(d, 1), shortest = hn::Set(d, kShort);
    const V longest = hn::Set(d, kLongest);
    const V pitch = hn::Set(d, static_cast<std::int32_t>(picture.pitch));
    const PixelOrder order = picture.order;  // kept apart from the pixels written
    const auto width = hn::Set(du, static_cast<std::uint32_t>(picture.width));
    const auto height = hn::Set(du, static_cast<std::uint32_t>(picture.height));
    std::int32_t* HWY_RESTRICT offsets = scratch.offsets.data();
    Pixel* HWY_RESTRICT listColours = scratch.colours.data();
    int listed = 0;

    // Each line of the streaks in a vector, lane by lane: where it starts,
    // the step along its longer and its shorter axis, its length and rise,
    // and where its row of the table starts.
    std::int32_t start[3][kShort], alongM[3][kShort], alongN[3][kShort], len[3][kShort],
        rise[3][kShort], row[3][kShort], dx[3][kShort], dy[3][kShort], isListed[kShort];
    Pixel pixel[kShort];
    for (int k = first; k < run.count; k += lanes) {
        // The streaks drawn here: those inside the picture (differences of
        // coordinates wrap harmlessly outside it). A streak with a line
        // longer than kLongest steps is walked at once, the others listed.
        auto ok = hn::FirstN(d, static_cast<std::size_t>(run.count - k));
        for (int q = 0; q < 4; ++q) {
            const auto x = hn::BitCast(du, hn::LoadU(d, run.x[q] + k));
            const auto y = hn::BitCast(du, hn::LoadU(d, run.y[q] + k));
            ok = hn::And(ok, hn::RebindMask(d, hn::And(hn::Lt(x, width), hn::Lt(y, height))));
        }
        auto allListed = ok;
        for (int n = 0; n < 3; ++n) {
            const V x = hn::LoadU(d, run.x[n] + k), y = hn::LoadU(d, run.y[n] + k);
            const V vdx = hn::Sub(hn::LoadU(d, run.x[n + 1] + k), x);
            const V vdy = hn::Sub(hn::LoadU(d, run.y[n + 1] + k), y);
            const V adx = hn::Max(vdx, hn::Sub(zero, vdx)), ady = hn::Max(vdy, hn::Sub(zero, vdy));
            const auto xMajor = hn::Not(hn::Lt(adx, ady));
            const V sx = hn::IfThenElse(hn::Lt(vdx, zero), hn::Sub(zero, one), one);
            const V sy = hn::IfThenElse(hn::Lt(vdy, zero), hn::Sub(zero, pitch), pitch);
            const V longer = hn::Max(adx, ady), shorter = hn::Min(adx, ady);
            allListed = hn::And(allListed, hn::Not(hn::Gt(longer, longest)));
            // Only short lines have a row in the table.
            const V tableRow = hn::Mul(hn::Add(hn::Mul(longer, shortest), shorter), shortest);
            hn::StoreU(hn::Add(hn::Mul(y, pitch), x), d, start[n]);
            hn::StoreU(hn::IfThenElse(xMajor, sx, sy), d, alongM[n]);
            hn::StoreU(hn::IfThenElse(xMajor, sy, sx), d, alongN[n]);
            hn::StoreU(longer, d, len[n]);
            hn::StoreU(shorter, d, rise[n]);
            hn::StoreU(tableRow, d, row[n]);
            hn::StoreU(vdx, d, dx[n]);
            hn::StoreU(vdy, d, dy[n]);
        }
        hn::StoreU(hn::VecFromMask(d, allListed), d, isListed);
        // The streaks' pixels, a vector at a time (the colours have room).
        for (int j = 0; j < lanes; ++j) pixel[j] = toPixel(run.colour[k + j], order);
        const intptr_t stop = hn::FindFirstTrue(d, hn::Not(ok));
        const int listable = stop < 0 ? lanes : static_cast<int>(stop);
        for (int j = 0; j < listable; ++j) {
            if (listed > StreakScratch::kListed || !isListed[j]) {
                Flush(picture.origin, offsets, listColours, listed);
                listed = 0;
            }
            if (!isListed[j]) {
                // A line too long to list (only in pictures wider or taller
                // than kLongest): the streak is walked after what is listed.
                for (int n = 0; n < 3; ++n)
                    walkLine(picture.origin + start[n][j], picture.pitch, dx[n][j], dy[n][j],
                             pixel[j]);
                continue;
            }
            const auto colour = hn::Set(du, pixel[j]);
            for (int n = 0; n < 3; ++n) {
                // A line starts on the pixel the one before ended on, in the
                // same colour: its first entry takes the place of that one's last.
                if (n > 0) --listed;
                const int steps = len[n][j];
                const V vStart = hn::Set(d, start[n][j]);
                const V vM = hn::Set(d, alongM[n][j]), vN = hn::Set(d, alongN[n][j]);
                if (steps < kShort) {
                    // The line lists a whole table row; only its first
                    // steps + 1 entries count, the rest is overwritten by the
                    // next line.
                    const std::uint8_t* table = kMinorSteps.data() + row[n][j];
                    V along = hn::Add(vStart, hn::Mul(hn::Iota(d, 0), vM));
                    const V alongStep = hn::Mul(hn::Set(d, lanes), vM);
                    for (int i = 0; i < kShort; i += lanes) {
                        const V minorSteps = hn::PromoteTo(d, hn::LoadU(d8, table + i));
                        const V at = hn::Add(along, hn::Mul(minorSteps, vN));
                        along = hn::Add(along, alongStep);
                        hn::StoreU(at, d, offsets + listed + i);
                        hn::StoreU(colour, du, listColours + listed + i);
                    }
                    listed += steps + 1;
                    continue;
                }
                // A long line, a vector of steps at a time. Its minor offset
                // at step i <= steps is floor(top / twoLen), top = 2 i rise +
                // steps, both positive and below 2^23 (steps <= kLongest <
                // 2^11), so exact in floats. Their quotient, top times the
                // rounded 1 / twoLen, is below 2^11 and two roundings from
                // the exact one: less than 2^11 * 2.001 * 2^-24 < 1/4000 off.
                // Its truncation is then the floor or one either side of it,
                // and the remainder, exact in integers, settles which. Lanes
                // past the line's end stay within 32 bits and are not written.
                const V twoLen = hn::Set(d, 2 * steps), vLanes = hn::Set(d, lanes);
                const V twoRise = hn::Set(d, 2 * rise[n][j]);
                const auto inverse = hn::Set(df, 1.0f / static_cast<float>(2 * steps));
                V i = hn::Iota(d, 0);
                V top = hn::Add(hn::Mul(i, twoRise), hn::Set(d, steps));
                const V topStep = hn::Mul(vLanes, twoRise);
                for (int done = 0; done <= steps; done += lanes) {
                    if (listed > StreakScratch::kListed) {
                        Flush(picture.origin, offsets, listColours, listed);
                        listed = 0;
                    }
                    V minor = hn::ConvertTo(d, hn::Mul(hn::ConvertTo(df, top), inverse));
                    const V rest = hn::Sub(top, hn::Mul(minor, twoLen));
                    minor = hn::Sub(minor, hn::VecFromMask(d, hn::Not(hn::Lt(rest, twoLen))));
                    minor = hn::Add(minor, hn::VecFromMask(d, hn::Lt(rest, zero)));
                    const V at = hn::Add(vStart, hn::Add(hn::Mul(i, vM), hn::Mul(minor, vN)));
                    hn::StoreU(at, d, offsets + listed);
                    hn::StoreU(colour, du, listColours + listed);
                    listed += std::min(lanes, steps + 1 - done);
                    i = hn::Add(i, vLanes);
                    top = hn::Add(top, topStep);
                }
            }
        }
        if (stop >= 0 && k + stop < run.count) {
            Flush(picture.origin, offsets, listColours, listed);
            return k + static_cast<int>(stop);
        }
    }
    Flush(picture.origin, offsets, listColours, listed);
    return run.count;
}

// The positions and ramp values of tracers first..first + n - 1 into `run`,
// in vectors of doubles.
bool RoundStreaks(const SimState& s, int first, int n, StreakRun& run) {
    const double* const x[4] = {s.markerx.data(), s.markerxold.data(), s.markerxold2.data(),
                                s.markerxold3.data()};
    const double* const y[4] = {s.markery.data(), s.markeryold.data(), s.markeryold2.data(),
                                s.markeryold3.data()};
    const double* const speed = s.markervel.data();
    const hn::ScalableTag<double> dd;

    // Every value is checked before any is converted, in a pass of loads
    // alone, which asks for many of the tracers' lines at once.
    bool fit = true;
    ForEachVector(dd, first, n, [&](auto d, int k) HWY_ATTR {
        const auto fitsRound = [&](auto v) {
            return hn::And(hn::Ge(v, hn::Set(d, roundLow)), hn::Lt(v, hn::Set(d, roundHigh)));
        };
        const auto ramp = hn::Mul(hn::LoadU(d, speed + k), hn::Set(d, speedToRamp));
        auto fits =
            hn::And(hn::Gt(ramp, hn::Set(d, truncLow)), hn::Lt(ramp, hn::Set(d, truncHigh)));
        for (int q = 0; q < 4; ++q)
            fits = hn::And(fits, hn::And(fitsRound(hn::LoadU(d, x[q] + k)),
                                         fitsRound(hn::LoadU(d, y[q] + k))));
        fit &= hn::AllTrue(d, fits);
    });
    if (!fit) return false;

    // v + 1.5 * 2^52 is v rounded, held in the low 32 bits of the sum's
    // significand (as two's complement, for the v that fit): the same integer
    // as taking the shift off again and converting, with no conversion, which
    // is slow on WebAssembly. A whole v (the ramp value truncated) is held as
    // it is.
    int ramps[StreakRun::kMost] = {};  // set below; zeroed so the compiler need not prove it
    ForEachVector(dd, first, n, [&](auto d, int k) HWY_ATTR {
        const hn::Rebind<std::int32_t, decltype(d)> di;
        const hn::Rebind<std::uint32_t, decltype(d)> du32;
        const hn::RebindToUnsigned<decltype(d)> du64;
        const auto shift = hn::Set(d, roundingShift);
        const auto low32 = [&](auto v) HWY_ATTR {
            return hn::BitCast(di, hn::TruncateTo(du32, hn::BitCast(du64, hn::Add(v, shift))));
        };
        const int m = k - first;
        const auto ramp = hn::Mul(hn::LoadU(d, speed + k), hn::Set(d, speedToRamp));
        hn::StoreU(low32(hn::Trunc(ramp)), di, ramps + m);
        for (int q = 0; q < 4; ++q) {
            hn::StoreU(low32(hn::LoadU(d, x[q] + k)), di, run.x[q] + m);
            hn::StoreU(low32(hn::LoadU(d, y[q] + k)), di, run.y[q] + m);
        }
    });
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

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace tsim {

HWY_EXPORT(DrawInsideStreaks);
HWY_EXPORT(RoundStreaks);

// A streak starts with at most kListed listed and adds three lines of a whole
// table row each at most; a long line's vector of steps, also at most kShort
// entries, is listed only once no more than kListed are.
StreakScratch::StreakScratch() : offsets(kListed + 3 * kShort), colours(kListed + 3 * kShort) {}

bool StreakPicture::listable() const {
    // Every listed offset, including those of entries past a line's end, lies
    // within (height + kShort) rows of the origin.
    return width > 0 && height > 0 && pitch >= width
           && (static_cast<std::int64_t>(height) + kShort) * pitch <= INT32_MAX;
}

int drawInsideStreaks(const StreakPicture& picture, const StreakRun& run, int first,
                      StreakScratch& scratch) {
    if (!picture.listable()) return first;
    return HWY_DYNAMIC_DISPATCH(DrawInsideStreaks)(picture, run, first, scratch);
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
