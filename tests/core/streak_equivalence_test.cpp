// The bitmap's line drawing against the plain one-pixel-at-a-time version: the
// same pixels for streaks inside the picture (the fast path of a frame), across
// its edges and far outside it, drawn over each other in order.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "render/bitmap.h"
#include "solver/random.h"
#include "tests/reference/plain_line.h"

namespace tsim::test {
namespace {

using reference::PlainPicture;

::testing::AssertionResult samePixels(const Bitmap& b, const PlainPicture& p) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const QRgb want = toRgb(p.pixels[std::size_t(y) * p.width + std::size_t(x)]);
            if (b.pixel(x, y) != want)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): bitmap " << std::hex << b.pixel(x, y)
                       << ", plain " << want;
        }
    return ::testing::AssertionSuccess();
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
    Bitmap bitmap(c.width, c.height);
    PlainPicture plain(c.width, c.height, white);
    bitmap.brush.color = black;
    bitmap.fillRect(0, 0, c.width, c.height);
    plain.pixels.assign(plain.pixels.size(), black);

    Random r(99);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(r.uniform() * (hi - lo + 1)); };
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

}  // namespace
}  // namespace tsim::test
