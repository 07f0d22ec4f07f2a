// A frame allocates nothing: the simulation's stages and, where the renderer is
// built, the drawing of the picture. Every array and the bitmap are made once
// at start-up.

#include <gtest/gtest.h>

#include <vector>

#include "sim/quantities.h"
#include "sim/simulation.h"
#include "sim/table.h"
#include "solver/random.h"
#include "tests/support/alloc_count.h"

#include <cstdlib>

#ifdef TANKSIM_TEST_REDRAW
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
    if (alloc::countsMalloc()) {
        // Memory straight from malloc (as libraries take it) counts too.
        alloc::start();
        void* volatile block = std::malloc(64);
        EXPECT_GE(alloc::stop(), 1u);
        std::free(block);
    }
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

// Measuring a frame and writing its row into text that has room allocate
// nothing either, as a record of every frame does.
TEST(Allocation, MeasuringAndARowOfTextAllocateNothing) {
    Random random(5);
    Simulation sim(random, [] { return true; });
    sim.create();
    sim.vel1 = 40;
    QuantityRow row{};
    std::string text;
    text.reserve(4096);
    for (int n = 1; n <= 10; ++n) {
        sim.advance();
        alloc::start();
        measure(sim, {.frame = n, .heater = true, .reading = 700, .lamp = 1}, row);
        text.clear();
        appendCsvRow(text, row.data(), {});
        appendCsvRow(text, row.data(), {';', ','});
        ASSERT_EQ(alloc::stop(), 0u) << "frame " << n;
        EXPECT_GT(text.size(), 2u * quantityCount);
    }
}

}  // namespace
}  // namespace tsim::test
