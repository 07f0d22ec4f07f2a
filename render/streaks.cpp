#include "render/streaks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "render/bitmap.h"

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

int DrawShortStreaks(const StreakPicture& picture, const Point* points,
                     const std::uint32_t* colours, int count, StreakScratch& scratch) {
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

    int k = 0;
    for (; k < count; ++k) {
        const Point* q = points + 4 * k;
        bool inside = true;
        for (int n = 0; n < 4; ++n)
            inside &=
                static_cast<unsigned>(q[n].x) < width && static_cast<unsigned>(q[n].y) < height;
        int longest = 0;
        for (int n = 0; n < 3; ++n)
            longest =
                std::max({longest, std::abs(q[n + 1].x - q[n].x), std::abs(q[n + 1].y - q[n].y)});
        if (!inside || longest >= kShort) break;
        if (listed > StreakScratch::kListed) {
            Flush(picture.origin, offsets, listColours, listed);
            listed = 0;
        }
        const auto colour = hn::Set(du, toRgb(colours[k]));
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

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace tsim {

HWY_EXPORT(DrawShortStreaks);

// A streak starts with at most kListed listed and adds three lines of a whole
// table row each at most.
StreakScratch::StreakScratch() : offsets(kListed + 3 * kShort), colours(kListed + 3 * kShort) {}

bool StreakPicture::listable() const {
    // Every listed offset, including those of entries past a line's end, lies
    // within (height + kShort) rows of the origin.
    return width > 0 && height > 0 && pitch >= width
           && (static_cast<std::int64_t>(height) + kShort) * pitch <= INT32_MAX;
}

int drawShortStreaks(const StreakPicture& picture, const Point* points,
                     const std::uint32_t* colours, int count, StreakScratch& scratch) {
    if (!picture.listable()) return 0;
    return HWY_DYNAMIC_DISPATCH(DrawShortStreaks)(picture, points, colours, count, scratch);
}

}  // namespace tsim

#endif  // HWY_ONCE
