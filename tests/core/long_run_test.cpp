// A thousand frames at full power: both jets at full speed, the heater on and
// the highest viscosity, every frame checked for sound fields and tracers.

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "tools/soakcheck.h"

namespace tsim::test {
namespace {

TEST(Frame, LongRunAtFullPowerStaysSound) {
    Tank t({}, 2024);
    t.heater = true;
    t.sim.vel1 = t.sim.vel2 = 40;
    t.sim.diff = 1 / 6.0;
    double maxSpeed = 0;
    for (int frame = 1; frame <= 1000; ++frame) {
        t.sim.advance();
        const Health h = checkHealth(t.sim, 4 * 28 + 10);
        ASSERT_TRUE(h.problem.empty()) << "frame " << frame << ": " << h.problem;
        maxSpeed = std::max(maxSpeed, h.maxSpeed);
    }
    EXPECT_GT(maxSpeed, 1);  // the jets do drive the flow
    EXPECT_GT(t.sim.temperature[64][74], 9.9);
}

}  // namespace
}  // namespace tsim::test
