// The frame's picture against the plain tracer-by-tracer drawing kept in
// reference/: the same pixels, pen and brush, and the same error at the same
// tracer, for flowing tanks, block edges and values without an integer. A
// bitmap drawn frame after frame, whatever else was drawn on it in between,
// must hold what a fresh bitmap drawn once holds. The shipped tank's picture
// keeps its checksum.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "render/picture.h"
#include "render/ramp.h"
#include "render/redraw.h"
#include "render/rounding.h"
#include "sim/simulation.h"
#include "solver/controls.h"
#include "solver/fperror.h"
#include "solver/random.h"
#include "tests/core/targets.h"
#include "tests/reference/plain_redraw.h"
#include "tests/support/tank.h"

namespace tsim::test {
namespace {

::testing::AssertionResult samePicture(const Bitmap& a, const Bitmap& b) {
    if (a.pen.color != b.pen.color)
        return ::testing::AssertionFailure() << "pen " << a.pen.color << " vs " << b.pen.color;
    if (a.brush.color != b.brush.color)
        return ::testing::AssertionFailure()
               << "brush " << a.brush.color << " vs " << b.brush.color;
    if (a.width() != b.width() || a.height() != b.height())
        return ::testing::AssertionFailure() << "sizes differ";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.color(x, y) != b.color(x, y))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): plain " << std::hex << a.color(x, y)
                       << ", batched " << b.color(x, y);
    return ::testing::AssertionSuccess();
}

// Draw the same state both ways; both must succeed, or fail with the same message.
::testing::AssertionResult drawBoth(const SimState& s, Bitmap& plain, Bitmap& batched) {
    std::string plainError, batchedError;
    try {
        reference::redraw(s, plain);
    } catch (const FloatingPointError& e) {
        plainError = e.what();
    }
    try {
        redraw(s, batched);
    } catch (const FloatingPointError& e) {
        batchedError = e.what();
    }
    if (plainError != batchedError)
        return ::testing::AssertionFailure()
               << "plain: '" << plainError << "', batched: '" << batchedError << "'";
    return samePicture(plain, batched);
}

// A flowing tank: both jets at full speed, the heater on.
struct Flow : Tank {
    explicit Flow(int markerN, std::uint64_t seed = 8) : Tank(tracers(markerN), seed) {
        heater = true;
        sim.vel1 = sim.vel2 = 40;
    }
    static Layout tracers(int markerN) {
        Layout l;
        l.markerN = markerN;
        return l;
    }
};

// The tests below run on each target: the tracers' rounding and the streaks
// are vector code.
class RedrawOnTarget : public PinnedTarget<> {};

INSTANTIATE_TEST_SUITE_P(Targets, RedrawOnTarget, ::testing::ValuesIn(availableTargets()),
                         targetParamName);

TEST_P(RedrawOnTarget, FlowingTankFrameAfterFrame) {
    Flow t(12000);
    Bitmap plain(bitmapWidth, bitmapHeight), batched(bitmapWidth, bitmapHeight);
    for (int frame = 0; frame < 40; ++frame) {
        t.sim.advance();
        if (frame % 8 != 7) continue;
        ASSERT_TRUE(drawBoth(t.sim, plain, batched)) << "frame " << frame;
    }
}

// The web page's bitmap holds its pixels in a canvas's byte order: the same
// picture, drawn through the same steps.
TEST_P(RedrawOnTarget, CanvasByteOrderHoldsThePlainPicture) {
    Flow t(12000, 6);
    Bitmap plain(bitmapWidth, bitmapHeight);
    Bitmap canvas(bitmapWidth, bitmapHeight, PixelOrder::rgbaBytes);
    for (int frame = 0; frame < 12; ++frame) {
        t.sim.advance();
        if (frame % 4 != 3) continue;
        ASSERT_TRUE(drawBoth(t.sim, plain, canvas)) << "frame " << frame;
    }
}

// A block's positions and ramp values are the integers of the plain
// conversions: halves to the even neighbour, both ends of the 32-bit range,
// negative values and truncations towards zero, in blocks that end on a whole
// vector and blocks that do not.
TEST_P(RedrawOnTarget, BlockConvertsAsThePlainRoundingAndTruncation) {
    const double positions[] = {-2.5,          -1.5,          -0.5,          -0.49999999999999994,
                                0.5,           1.5,           2.5,           640.5,
                                -40.2,         1e9 + 0.5,     -1e9 - 0.5,    2147483646.5,
                                2147483647.49, -2147483648.5, -2147483647.7, 0.0,
                                -0.0,          767.5,         1282.5,        5000.0};
    const double ramps[] = {-0.9,  -1.5,  0.0,     0.999, 1.0,   254.99,
                            255.0, 510.5, 766.999, 767.0, 800.0, -3000.5};
    Flow t(64);
    SimState& s = t.sim;
    TracerArray* fields[] = {&s.markerx,     &s.markery,     &s.markerxold,  &s.markeryold,
                             &s.markerxold2, &s.markeryold2, &s.markerxold3, &s.markeryold3};
    constexpr int kPositions = static_cast<int>(std::size(positions));
    constexpr int kRamps = static_cast<int>(std::size(ramps));
    for (int k = 1; k <= s.markerN; ++k) {
        for (int f = 0; f < 8; ++f) (*fields[f])[k] = positions[(k * 3 + f * 7) % kPositions];
        s.markervel[k] = ramps[k % kRamps] / 230;
    }
    for (const int count : {64, 37, 2, 1}) {
        SCOPED_TRACE(std::to_string(count) + " tracers");
        StreakRun run;
        ASSERT_TRUE(roundStreaks(s, 1, count, run));
        ASSERT_EQ(run.count, count);
        for (int m = 0; m < count; ++m) {
            const int k = 1 + m;
            for (int q = 0; q < 4; ++q) {
                EXPECT_EQ(run.x[q][m], roundToInt((*fields[2 * q])[k], "t")) << "tracer " << k;
                EXPECT_EQ(run.y[q][m], roundToInt((*fields[2 * q + 1])[k], "t")) << "tracer " << k;
            }
            EXPECT_EQ(run.colour[m], rampColor(truncToInt(s.markervel[k] * speedToRamp, "t")))
                << "tracer " << k;
        }
    }
}

TEST_P(RedrawOnTarget, TracerCountsAroundTheBlockSize) {
    for (int n : {0, 1, 3, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200}) {
        Flow t(n);
        for (int frame = 0; frame < 5; ++frame) t.sim.advance();
        Bitmap plain(bitmapWidth, bitmapHeight), batched(bitmapWidth, bitmapHeight);
        ASSERT_TRUE(drawBoth(t.sim, plain, batched)) << n << " tracers";
    }
}

// Values the running program does not reach, placed in one tracer of a flowing
// tank: the error (or none) comes at the same tracer with the same picture.
TEST_P(RedrawOnTarget, UnusualValuesInOneTracer) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double cut = 3.8, above = std::nextafter(3.8, 10.0);
    const struct {
        const char* what;
        TracerArray SimState::*field;
        double value;
    } cases[] = {
        {"speed that is not a number (drawn, no colour)", &SimState::markervel, nan},
        {"speed exactly the double 3.8 (drawn white)", &SimState::markervel, cut},
        {"speed just above 3.8 (skipped)", &SimState::markervel, above},
        {"negative speed (black)", &SimState::markervel, -1.0},
        {"speed too large for an integer", &SimState::markervel, -1e12},
        {"position that is not a number", &SimState::markerx, nan},
        {"position beyond 32-bit integers", &SimState::markeryold2, 3.0e9},
        {"position half way, rounds to even", &SimState::markerxold, 640.5},
        {"position left of the picture", &SimState::markerx, -40.2},
        {"position far right of the picture", &SimState::markerxold3, 5000.0},
        {"position below the picture", &SimState::markery, 780.0},
    };
    Flow t(12000, 5);
    for (int frame = 0; frame < 3; ++frame) t.sim.advance();
    const SimState& flowing = t.sim;
    Bitmap plain(bitmapWidth, bitmapHeight), batched(bitmapWidth, bitmapHeight);
    for (const auto& c : cases)
        for (int k : {1, 64, 65, 4000, 11993, 12000}) {
            SCOPED_TRACE(std::string(c.what) + ", tracer " + std::to_string(k));
            SimState s = flowing;
            (s.*c.field)[k] = c.value;
            ASSERT_TRUE(drawBoth(s, plain, batched));
        }
    // A tracer whose speed skips it may hold anything: it is never converted.
    SimState s = flowing;
    s.markervel[77] = above;
    s.markerx[77] = nan;
    s.markeryold3[77] = 1e300;
    ASSERT_TRUE(drawBoth(s, plain, batched));
}

// The plain picture: a fresh bitmap (white, then filled black in full) of the
// same size, drawn once. `redraw` into `reused` must give the same picture and
// the same error.
::testing::AssertionResult drawLikeFresh(const SimState& s, Bitmap& reused) {
    Bitmap fresh(reused.width(), reused.height());
    return drawBoth(s, fresh, reused);
}

TEST(RedrawEquivalence, EveryFrameIntoOneBitmapOfAFlowingTank) {
    Flow t(12000, 11);
    Bitmap reused(bitmapWidth, bitmapHeight);
    for (int frame = 0; frame < 30; ++frame) {
        t.sim.advance();
        ASSERT_TRUE(drawLikeFresh(t.sim, reused)) << "frame " << frame;
    }
}

// Frames drawn one after another into one bitmap of odd sizes, with tracers
// scattered over the picture, on its edges and beyond them, drawing of other
// kinds and failing frames in between.
TEST(RedrawEquivalence, OneBitmapThroughOddSizesEdgesErrorsAndOtherDrawing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        int width, height;
        std::function<void(Bitmap&)> between;  // drawn between two frames
        bool failing;  // the frame in between fails half way through its tracers
    } cases[] = {
        {"the program's size", bitmapWidth, bitmapHeight, nullptr, false},
        {"odd size", 97, 61, nullptr, false},
        {"one pixel", 1, 1, nullptr, false},
        {"one row", 203, 1, nullptr, false},
        {"one column", 1, 77, nullptr, false},
        {"no pixels at all", 0, 0, nullptr, false},
        {"no rows", 50, 0, nullptr, false},
        {"rows not a multiple of 16 pixels", 1283 - 16, 33, nullptr, false},
        {"a red rectangle in between", 97, 61,
         [](Bitmap& b) {
             b.brush.color = red;
             b.fillRect(10, 5, 41, 30);
         },
         false},
        {"a black rectangle over part", 97, 61,
         [](Bitmap& b) {
             b.brush.color = black;
             b.fillRect(-5, -5, 50, 20);
         },
         false},
        {"a white fill of the whole", 61, 37,
         [](Bitmap& b) {
             b.brush.color = white;
             b.fillRect(0, 0, b.width(), b.height());
         },
         false},
        {"an ellipse and a long line across the edges", 97, 61,
         [](Bitmap& b) {
             b.brush.color = blue;
             b.ellipse(-8, 40, 30, 80);
             const Point pts[2] = {{-50, 3}, {140, 58}};
             b.polyline(pts, 2);
         },
         false},
        {"a frame that fails", 97, 61, nullptr, true},
        {"a frame that fails at the program's size", bitmapWidth, bitmapHeight, nullptr, true},
    };
    Random r(31);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Flow t(300, 3);
        SimState& s = t.sim;
        // Tracers anywhere within 20 pixels of the picture, a quarter of them
        // exactly on an edge, in every colour of the ramp and some too fast.
        auto scatter = [&] {
            auto coordinate = [&](int size) {
                const double u = r.uniform();
                if (u < 0.125) return 0.0;
                if (u < 0.25) return static_cast<double>(size - 1);
                return -20.0 + r.uniform() * (size + 40);
            };
            for (int k = 1; k <= s.markerN; ++k) {
                TracerArray* xs[] = {&s.markerx, &s.markerxold, &s.markerxold2, &s.markerxold3};
                TracerArray* ys[] = {&s.markery, &s.markeryold, &s.markeryold2, &s.markeryold3};
                for (auto* x : xs) (*x)[k] = coordinate(c.width);
                for (auto* y : ys) (*y)[k] = coordinate(c.height);
                s.markervel[k] = r.uniform() * 4.0;
            }
        };
        Bitmap reused(c.width, c.height);
        for (int frame = 0; frame < 4; ++frame) {
            scatter();
            ASSERT_TRUE(drawLikeFresh(s, reused)) << "frame " << frame;
            if (c.between) c.between(reused);
            if (c.failing) {
                SimState bad = s;
                bad.markervel[s.markerN / 2] = 1.0;
                bad.markerx[s.markerN / 2] = nan;
                Bitmap scratch(c.width, c.height);
                EXPECT_THROW(redraw(bad, scratch), FloatingPointError);
                ASSERT_TRUE(drawLikeFresh(bad, reused)) << "failing frame " << frame;
            }
        }
    }
}

// The shipped tank (its sizes, coefficients and mappings all from the model)
// draws the same picture as always: the checksum of the pixels after 200
// frames from one seed, both jets at full speed and the heater on, drawn into
// one bitmap frame after frame as the window does, is kept below. The colours
// go through the C library's logarithm, which agrees on the machines we build
// for, WebAssembly among them. The web page's bitmap, its pixels in a canvas's
// byte order, holds the same colours.
TEST(ShippedPicture, IsUnchanged) {
    Tank tank({}, 1);
    tank.heater = true;
    tank.sim.vel1 = tank.sim.vel2 = model::jetSpeedAt(0);
    Bitmap bitmap(bitmapWidth, bitmapHeight);
    Bitmap canvas(bitmapWidth, bitmapHeight, PixelOrder::rgbaBytes);
    for (int f = 0; f < 200; ++f) {
        tank.sim.advance();
        redraw(tank.sim, bitmap);
        redraw(tank.sim, canvas);
    }
    ASSERT_EQ(bitmap.width(), 1283);
    ASSERT_EQ(bitmap.height(), 768);
    // FNV-1a over the bytes of every row's pixels, in the window's order.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto rowBytes = static_cast<std::size_t>(bitmap.width()) * sizeof(Pixel);
    for (int y = 0; y < bitmap.height(); ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(bitmap.row(y));
        for (std::size_t k = 0; k < rowBytes; ++k) {
            hash ^= row[k];
            hash *= 0x100000001b3ULL;
        }
    }
    std::printf("picture %016llx\n", static_cast<unsigned long long>(hash));
    EXPECT_EQ(hash, 0x0e0b49780f1da2b9ULL);
    EXPECT_TRUE(samePicture(bitmap, canvas));
}

}  // namespace
}  // namespace tsim::test
