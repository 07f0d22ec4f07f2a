// The bitmap's line drawing against the plain one-pixel-at-a-time version: the
// same pixels for streaks inside the picture (the fast path of a frame), across
// its edges and far outside it, drawn over each other in order; the frame's
// batches of four-point streaks on every vector target.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "render/bitmap.h"
#include "solver/random.h"
#include "tests/core/targets.h"
#include "tests/reference/plain_line.h"

namespace tsim::test {
namespace {

using reference::PlainPicture;

::testing::AssertionResult samePixels(const Bitmap& b, const PlainPicture& p) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const PackedColor want =
                p.pixels[std::size_t(y) * p.width + std::size_t(x)] & 0xffffffu;
            if (b.color(x, y) != want)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): bitmap " << std::hex << b.color(x, y)
                       << ", plain " << want;
        }
    return ::testing::AssertionSuccess();
}

// A bitmap and a plain picture of one size, both filled black.
struct BlackPictures {
    BlackPictures(int width, int height) : bitmap(width, height), plain(width, height, black) {
        bitmap.brush.color = black;
        bitmap.fillRect(0, 0, width, height);
    }
    Bitmap bitmap;
    PlainPicture plain;
};

// Whole numbers lo..hi, evenly, from a seeded generator.
struct Pick {
    explicit Pick(std::uint64_t seed) : random(seed) {}
    int operator()(int lo, int hi) {
        return lo + static_cast<int>(random.uniform() * (hi - lo + 1));
    }
    Random random;
};

// Streaks of four points each (points 4k..4k+3 in colours[k]) drawn by the
// bitmap in runs of uneven sizes, as the frame's blocks leave out skipped
// tracers.
void drawInRuns(Bitmap& bitmap, const std::vector<Point>& points,
                const std::vector<PackedColor>& colours, Pick& pick) {
    const int count = static_cast<int>(colours.size());
    StreakRun run;
    for (int first = 0; first < count;) {
        run.count = std::min(count - first, pick(1, StreakRun::kMost));
        for (int k = 0; k < run.count; ++k) {
            for (int n = 0; n < 4; ++n) {
                run.x[n][k] = points[std::size_t(4 * (first + k) + n)].x;
                run.y[n][k] = points[std::size_t(4 * (first + k) + n)].y;
            }
            run.colour[k] = colours[std::size_t(first + k)];
        }
        bitmap.streaks(run);
        EXPECT_EQ(bitmap.pen.color, run.colour[run.count - 1]);
        first += run.count;
    }
}

struct Case {
    const char* name;
    int width, height;
    int margin;     // points reach this far beyond the edges
    int maxLength;  // and at most this far from the polyline's first point
    int count;      // polylines
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StreakEquivalence : public ::testing::TestWithParam<Case> {};

TEST_P(StreakEquivalence, SamePixelsAsThePlainDrawing) {
    const Case c = GetParam();
    BlackPictures pictures(c.width, c.height);
    Bitmap& bitmap = pictures.bitmap;
    PlainPicture& plain = pictures.plain;
    Pick pick(99);
    for (int k = 0; k < c.count; ++k) {
        const int points = pick(1, 5);
        int xs[5], ys[5];
        xs[0] = pick(-c.margin, c.width - 1 + c.margin);
        ys[0] = pick(-c.margin, c.height - 1 + c.margin);
        for (int n = 1; n < points; ++n) {
            // Mostly short streaks, some straight along an axis or diagonal.
            const int kind = pick(0, 5);
            const int lx = pick(-c.maxLength, c.maxLength), ly = pick(-c.maxLength, c.maxLength);
            xs[n] = xs[0] + (kind == 0 ? 0 : kind == 1 ? lx : kind == 2 ? ly : lx);
            ys[n] = ys[0] + (kind == 0 ? ly : kind == 1 ? 0 : kind == 2 ? ly : ly);
        }
        const PackedColor colour = packedColor(pick(0, 255), pick(0, 255), pick(0, 255));
        Point pts[5];
        for (int n = 0; n < points; ++n) pts[n] = {xs[n], ys[n]};
        bitmap.pen.color = colour;
        bitmap.polyline(pts, points);
        plain.polyline(xs, ys, points, colour);
    }
    EXPECT_TRUE(samePixels(bitmap, plain));
}

INSTANTIATE_TEST_SUITE_P(Streaks, StreakEquivalence,
                         ::testing::Values(Case{"short_inside", 97, 61, 0, 12, 4000},
                                           Case{"long_inside", 211, 157, 0, 200, 1500},
                                           Case{"across_the_edges", 97, 61, 15, 40, 4000},
                                           Case{"mostly_outside", 41, 23, 60, 90, 3000},
                                           Case{"frame_sized", 1283, 768, 2, 45, 12000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Batches of four-point streaks as a frame draws them, the points of each
// within maxLength of its first, on every target.
class StreakBatches : public PinnedTarget<std::tuple<Case, std::int64_t>> {};

TEST_P(StreakBatches, SamePixelsAsThePlainDrawing) {
    const Case c = std::get<0>(GetParam());
    BlackPictures pictures(c.width, c.height);
    Bitmap& bitmap = pictures.bitmap;
    PlainPicture& plain = pictures.plain;
    Pick pick(7);
    std::vector<Point> points;
    std::vector<PackedColor> colours;
    for (int k = 0; k < c.count; ++k) {
        const int x = pick(-c.margin, c.width - 1 + c.margin);
        const int y = pick(-c.margin, c.height - 1 + c.margin);
        int xs[4] = {x}, ys[4] = {y};
        for (int n = 1; n < 4; ++n) {
            xs[n] = x + pick(-c.maxLength, c.maxLength);
            ys[n] = y + pick(-c.maxLength, c.maxLength);
        }
        // Some lines run along an axis or a diagonal, some are single points.
        if (pick(0, 3) == 0) xs[2] = xs[1];
        if (pick(0, 3) == 0) ys[3] = ys[2] + (xs[3] - xs[2]);
        if (pick(0, 5) == 0) xs[1] = xs[0], ys[1] = ys[0];
        const PackedColor colour =
            packedColor(pick(0, 255), pick(0, 255), pick(0, 255)) | (k % 3 == 0 ? 0xab000000u : 0);
        for (int n = 0; n < 4; ++n) points.push_back({xs[n], ys[n]});
        colours.push_back(colour);
        plain.polyline(xs, ys, 4, colour & 0xffffffu);
    }
    drawInRuns(bitmap, points, colours, pick);
    EXPECT_TRUE(samePixels(bitmap, plain));
}

INSTANTIATE_TEST_SUITE_P(
    Streaks, StreakBatches,
    ::testing::Combine(::testing::Values(Case{"short_inside", 97, 61, 0, 6, 4000},
                                         Case{"around_sixteen_steps", 97, 61, 0, 17, 3000},
                                         Case{"long_inside", 211, 157, 0, 120, 800},
                                         Case{"across_the_edges", 97, 61, 12, 20, 4000},
                                         Case{"mostly_outside", 41, 23, 60, 40, 2000},
                                         Case{"one_pixel", 1, 1, 1, 2, 200},
                                         Case{"one_row", 300, 1, 0, 9, 500},
                                         Case{"one_column", 1, 300, 0, 9, 500},
                                         Case{"frame_sized", 1283, 768, 2, 5, 12000}),
                       ::testing::ValuesIn(availableTargets())),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_"
               + targetName(std::get<1>(info.param));
    });

// Long lines are listed a vector of steps at a time, with their own
// arithmetic for the minor axis, up to 2047 steps; longer ones are walked.
class LongStreaks : public PinnedTarget<> {};

// Lines of lengths around every vector of steps (4, 8 or 16 lanes) and around
// the longest listed, in every octant, rising by none, one, half, all but one
// and all of their steps, each from a corner of the picture so that the
// longest reach across it, then back again, then one step diagonally in.
TEST_P(LongStreaks, AroundEveryVectorOfStepsInEveryOctant) {
    constexpr int side = 2049;
    BlackPictures pictures(side, side);
    std::vector<Point> points;
    std::vector<PackedColor> colours;
    const int lengths[] = {15, 16, 17, 19, 20, 21, 23, 24,   25,   31,   32,   33,
                           47, 48, 49, 63, 64, 65, 97, 1282, 2040, 2046, 2047, 2048};
    for (const int len : lengths)
        for (const int rise : {0, 1, len / 2, len - 1, len})
            for (int octant = 0; octant < 8; ++octant) {
                const int sx = octant & 1 ? -1 : 1, sy = octant & 2 ? -1 : 1;
                const bool xMajor = (octant & 4) == 0;
                const Point corner{sx > 0 ? 0 : side - 1, sy > 0 ? 0 : side - 1};
                const Point end{corner.x + sx * (xMajor ? len : rise),
                                corner.y + sy * (xMajor ? rise : len)};
                const Point in{corner.x + sx, corner.y + sy};
                const int xs[4] = {corner.x, end.x, corner.x, in.x};
                const int ys[4] = {corner.y, end.y, corner.y, in.y};
                const auto k = static_cast<std::uint32_t>(colours.size());
                const PackedColor colour = packedColor(k & 255, k >> 8 & 255, 100);
                for (int n = 0; n < 4; ++n) points.push_back({xs[n], ys[n]});
                colours.push_back(colour);
                pictures.plain.polyline(xs, ys, 4, colour);
            }
    Pick pick(3);
    drawInRuns(pictures.bitmap, points, colours, pick);
    EXPECT_TRUE(samePixels(pictures.bitmap, pictures.plain));
}

// Streaks whose points lie anywhere in the frame's picture, over each other.
TEST_P(LongStreaks, AnywhereInAFrameSizedPicture) {
    constexpr int width = 1283, height = 768;
    BlackPictures pictures(width, height);
    Pick pick(11);
    std::vector<Point> points;
    std::vector<PackedColor> colours;
    for (int k = 0; k < 600; ++k) {
        int xs[4], ys[4];
        for (int n = 0; n < 4; ++n) {
            xs[n] = pick(0, width - 1);
            ys[n] = pick(0, height - 1);
            points.push_back({xs[n], ys[n]});
        }
        const PackedColor colour = packedColor(pick(0, 255), pick(0, 255), pick(0, 255));
        colours.push_back(colour);
        pictures.plain.polyline(xs, ys, 4, colour);
    }
    drawInRuns(pictures.bitmap, points, colours, pick);
    EXPECT_TRUE(samePixels(pictures.bitmap, pictures.plain));
}

INSTANTIATE_TEST_SUITE_P(Targets, LongStreaks, ::testing::ValuesIn(availableTargets()),
                         targetParamName);

// Points far apart, still 32-bit integers: their differences do not fit 32
// bits, and the streak is drawn clipped as polyline() draws it.
class FarStreaks : public PinnedTarget<> {};

TEST_P(FarStreaks, SamePixelsAsPolyline) {
    const Point far[][4] = {
        {{-2000000000, 3}, {2000000000, 4}, {5, 5}, {6, 6}},
        {{7, 2}, {7, -2100000000}, {8, 2100000000}, {9, 4}},
        {{2147483647, -2147483647 - 1}, {-2147483647 - 1, 2147483647}, {3, 3}, {3, 3}},
    };
    Bitmap batched(20, 10), single(20, 10);
    StreakRun run;
    run.count = 0;
    for (const auto& streak : far) {
        const int k = run.count++;
        for (int n = 0; n < 4; ++n) {
            run.x[n][k] = streak[n].x;
            run.y[n][k] = streak[n].y;
        }
        run.colour[k] = packedColor(10 * k, 200, 7);
        single.pen.color = run.colour[k];
        single.polyline(streak, 4);
    }
    batched.streaks(run);
    const auto pixels = [](const Bitmap& b) {
        return std::vector<Pixel>(b.pixels(), b.pixels() + b.width() * b.height());
    };
    EXPECT_EQ(pixels(batched), pixels(single));
    EXPECT_NE(pixels(batched), pixels(Bitmap(20, 10)));  // some of it shows
}

INSTANTIATE_TEST_SUITE_P(Targets, FarStreaks, ::testing::ValuesIn(availableTargets()),
                         targetParamName);

// The pixel list holds offsets from the first pixel in 32 bits: a picture too
// large for them is drawn the plain way.
TEST(StreakPicture, ListableOnlyWhenEveryOffsetFits32Bits) {
    struct Row {
        std::ptrdiff_t pitch;
        int width, height;
        bool listable;
    };
    const Row rows[] = {
        {1283, 1283, 768, true},
        {1366, 1283, 745, true},
        {1, 1, 1, true},
        {0, 0, 0, false},
        {5, 5, 0, false},
        {5, 0, 5, false},
        {4, 5, 5, false},
        {65536, 65536, 32751, true},
        {65536, 65536, 32752, false},
        {46341, 46341, 46324, true},
        {46341, 46341, 46325, false},
    };
    for (const Row& row : rows) {
        const StreakPicture picture{nullptr, row.pitch, row.width, row.height};
        EXPECT_EQ(picture.listable(), row.listable)
            << row.width << " x " << row.height << ", pitch " << row.pitch;
    }
}

}  // namespace
}  // namespace tsim::test
