// The frame's picture against the plain tracer-by-tracer drawing kept in
// reference/: the same pixels, pen and brush, and the same error at the same
// tracer, for flowing tanks, block edges and values without an integer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "solver/fperror.h"
#include "solver/random.h"
#include "render/redraw.h"
#include "reference/plain_redraw.h"
#include "sim/simulation.h"

namespace tsim::test {
namespace {

::testing::AssertionResult samePicture(const Bitmap& a, const Bitmap& b) {
    if (a.pen.color != b.pen.color)
        return ::testing::AssertionFailure() << "pen " << a.pen.color << " vs " << b.pen.color;
    if (a.brush.color != b.brush.color)
        return ::testing::AssertionFailure() << "brush " << a.brush.color << " vs " << b.brush.color;
    const QImage& ia = a.image();
    const QImage& ib = b.image();
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(ia.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(ib.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (ra[x] != rb[x])
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): plain "
                                                     << std::hex << ra[x] << ", batched " << rb[x];
    }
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

struct Tank {
    explicit Tank(int markerN, std::uint64_t seed = 8) : random(seed), sim(random, [] { return true; }) {
        Layout l;
        l.markerN = markerN;
        sim.create(l);
        sim.vel1 = sim.vel2 = 40;
    }
    Random random;
    Simulation sim;
};

TEST(RedrawEquivalence, FlowingTankFrameAfterFrame) {
    Tank t(12000);
    Bitmap plain(bitmapWidth, bitmapHeight), batched(bitmapWidth, bitmapHeight);
    for (int frame = 0; frame < 40; ++frame) {
        t.sim.advance();
        if (frame % 8 != 7) continue;
        ASSERT_TRUE(drawBoth(t.sim, plain, batched)) << "frame " << frame;
    }
}

TEST(RedrawEquivalence, TracerCountsAroundTheBlockSize) {
    for (int n : {0, 1, 63, 64, 65, 127, 128, 129, 200}) {
        Tank t(n);
        for (int frame = 0; frame < 5; ++frame) t.sim.advance();
        Bitmap plain(bitmapWidth, bitmapHeight), batched(bitmapWidth, bitmapHeight);
        ASSERT_TRUE(drawBoth(t.sim, plain, batched)) << n << " tracers";
    }
}

// Values the running program does not reach, placed in one tracer of a flowing
// tank: the error (or none) comes at the same tracer with the same picture.
TEST(RedrawEquivalence, UnusualValuesInOneTracer) {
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
    Tank t(12000, 5);
    for (int frame = 0; frame < 3; ++frame) t.sim.advance();
    const SimState& flowing = t.sim;
    Bitmap plain(bitmapWidth, bitmapHeight), batched(bitmapWidth, bitmapHeight);
    for (const auto& c : cases)
        for (int k : {1, 64, 65, 4000, 12000}) {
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

}  // namespace
}  // namespace tsim::test
