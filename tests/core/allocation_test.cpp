// A frame allocates nothing: the simulation's stages and, where the renderer is
// built, the drawing of the picture. Every array and the bitmap are made once
// at start-up.

#include <gtest/gtest.h>

#include <vector>

#include "sim/simulation.h"
#include "solver/random.h"
#include "tests/support/alloc_count.h"

#ifdef TANKSIM_TEST_REDRAW
#include <QImage>

#include "render/picture.h"
#include "render/redraw.h"
#endif

namespace tsim::test {
namespace {

TEST(Allocation, TheCounterSeesAllocations) {
    alloc::start();
    std::vector<double> v(1000, 1.0);
    const auto counted = alloc::stop();
    EXPECT_GE(counted, 1u);
    EXPECT_EQ(v[999], 1.0);
#ifdef TANKSIM_TEST_REDRAW
    if (alloc::countsMalloc()) {
        // Qt's image data comes from malloc: writing to a shared image copies it.
        QImage image(64, 64, QImage::Format_RGB32);
        QImage copy = image;
        alloc::start();
        copy.bits()[0] = 1;
        EXPECT_GE(alloc::stop(), 1u);
    }
#endif
}

TEST(Allocation, FramesOfAFlowingTankAllocateNothing) {
    Random random(17);
    bool heater = true;
    Simulation sim(random, [&heater] { return heater; });
    sim.create();
    sim.vel1 = sim.vel2 = 40;
#ifdef TANKSIM_TEST_REDRAW
    Bitmap bitmap1(bitmapWidth, bitmapHeight);
#endif
    auto frame = [&] {
        sim.advance();
#ifdef TANKSIM_TEST_REDRAW
        redraw(sim, bitmap1);
#endif
    };
    for (int n = 0; n < 20; ++n) frame();

    for (int n = 0; n < 40; ++n) {
        heater = n % 20 < 10;  // the heater on and off
        alloc::start();
        frame();
        ASSERT_EQ(alloc::stop(), 0u) << "frame " << n;
    }
}

}  // namespace
}  // namespace tsim::test
