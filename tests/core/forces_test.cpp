#include <gtest/gtest.h>

#include <limits>

#include "fixtures.h"
#include "solver/fperror.h"
#include "solver/solver.h"

namespace tsim::test {
namespace {

class Forces : public ::testing::Test {
protected:
    Tank t{Layout{1283, 745, 0}};
    Simulation& s = t.sim;
    // Every cell but the jets holds a distinct nonzero velocity.
    void stir() {
        for (int i = 1; i <= s.Mv; ++i)
            for (int j = 1; j <= s.Nv; ++j) {
                s.vx[i][j] = 0.001 * i + 0.5;
                s.vy[i][j] = -0.002 * j - 0.25;
            }
    }
};

TEST_F(Forces, JetsSetTheirCellsAtFullSpeed) {
    stir();
    s.vel1 = 40;
    s.vel2 = 40;
    const Grid vx0 = s.vx, vy0 = s.vy;
    s.addforces();
    // A jet writes 0.7 of its speed, so 40 gives 28; the right jet blows the other way.
    EXPECT_EQ(s.vx[5][39], 28);
    EXPECT_EQ(s.vy[5][39], 0);
    EXPECT_EQ(s.vx[123][39], -28);
    EXPECT_EQ(s.vy[123][39], 0);
    // With the heater clear nothing else changes.
    for (int i = 0; i <= s.Mv; ++i)
        for (int j = 0; j <= s.Nv; ++j) {
            if ((i == 5 || i == 123) && j == 39) continue;
            ASSERT_EQ(s.vx[i][j], vx0[i][j]);
            ASSERT_EQ(s.vy[i][j], vy0[i][j]);
        }
}

TEST_F(Forces, JetsAtRestPinTheirCellsToZero) {
    stir();
    // A jet with zero speed still writes its cell: the nonzero velocities from stir() must be
    // replaced, not kept.
    s.addforces();
    for (int i : {5, 123}) {
        EXPECT_EQ(s.vx[i][39], 0);
        EXPECT_EQ(s.vy[i][39], 0);
    }
}

TEST_F(Forces, PositionTestsAreStrict) {
    // A position acts only strictly between 10 and the tank size less 10: x from 11 to 1272 for
    // 1283, y from 11 to 734 for 745.
    const struct {
        int x, y;
        bool acts;
    } cases[] = {{10, 384, false}, {11, 384, true},  {1273, 384, false}, {1272, 384, true},
                 {50, 10, false},  {50, 11, true},   {50, 735, false},   {50, 734, true},
                 {-5, 384, false}, {50, 2000, false}};
    for (const auto& c : cases) {
        Tank fresh{Layout{1283, 745, 0}};
        Simulation& f = fresh.sim;
        fill(f.vx, 1);
        f.inposx = c.x;
        f.inposy = c.y;
        f.vel1 = 10;
        f.vel2 = 0;
        f.addforces();
        int changed = 0;
        for (int i = 1; i <= f.Mv; ++i)
            for (int j = 1; j <= f.Nv; ++j) changed += f.vx[i][j] == 7.0;
        EXPECT_EQ(changed, c.acts ? 1 : 0) << c.x << "," << c.y;
        EXPECT_EQ(f.vx[123][39], 0);  // the right jet still acts
    }
    // The edge positions that pass land inside the computed range.
    Tank edge{Layout{1283, 745, 0}};
    edge.sim.inposx = 11;
    edge.sim.inposy = 734;
    edge.sim.vel1 = 10;
    edge.sim.addforces();
    EXPECT_EQ(edge.sim.vx[1][74], 7);
}

TEST_F(Forces, UniformWholeTemperatureGivesNoBuoyancy) {
    // Whole numbers sum without rounding, so the mean equals T exactly and the difference is
    // exactly 0. A value such as 0.1 could leave a tiny remainder and fail the exact comparison.
    for (double T : {0.0, 3.0, 10.0}) {
        Tank fresh{Layout{1283, 745, 0}};
        Simulation& f = fresh.sim;
        fresh.heater = true;
        fill(f.temperature, T);
        fill(f.vy, -0.125);
        f.addforces();
        for (int i = 1; i <= f.Mv; ++i)
            for (int j = 1; j <= f.Nv; ++j) {
                const bool jet = (i == 5 || i == 123) && j == 39;
                ASSERT_EQ(f.vy[i][j], jet ? 0.0 : -0.125) << T << ": " << i << "," << j;
            }
    }
}

TEST_F(Forces, BuoyancyLiftsWarmFluidWithZeroNetMomentum) {
    t.heater = true;
    Random r(8);
    for (int i = 1; i <= s.Mv; ++i)
        for (int j = 1; j <= s.Nv; ++j) s.temperature[i][j] = 10 * r.uniform();
    // The jets are at rest and zero these cells, so their final vy shows that buoyancy is added
    // after the jets have written.
    s.temperature[5][39] = s.temperature[123][39] = 7;
    s.addforces();
    double sum = 0, mean = 0;
    for (int i = 1; i <= s.Mv; ++i)
        for (int j = 1; j <= s.Nv; ++j) mean += s.temperature[i][j];
    // The comparison below is exact, so this mean has to round just as the one in addforces does;
    // adding the cells in another order could change the last bits.
    mean /= s.Mv * s.Nv;
    for (int i = 1; i <= s.Mv; ++i)
        for (int j = 1; j <= s.Nv; ++j) {
            sum += s.vy[i][j];
            ASSERT_EQ(s.vy[i][j], 0 - (s.temperature[i][j] - mean) * 0.003);
        }
    EXPECT_NEAR(sum, 0, 1e-12);
    // Warmer than the mean: pushed up (negative y).
    EXPECT_LT(s.vy[5][39], 0);
}

TEST_F(Forces, HeaterIsReadWhenForcesRun) {
    fill(s.temperature, 0);
    // One hot cell among 9472 puts the mean near 0.001, so its push is about -0.03.
    s.temperature[60][60] = 10;
    t.heater = false;
    s.addforces();
    EXPECT_EQ(s.vy[60][60], 0);
    t.heater = true;
    s.addforces();
    EXPECT_LT(s.vy[60][60], 0);
}

// Where the program keeps its own flags, the forces look at both velocities
// when they end, wherever in the grid a value is not finite.
TEST_F(Forces, ANonFiniteVelocityIsFlaggedWhereTheMachineKeepsNoFlags) {
    if constexpr (machineFloatingPointFlags) GTEST_SKIP() << "the operations flag their errors";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        Grid SimState::*field;
        int i, j;
        double value;
        int flags;
    } cases[] = {
        {"none", &SimState::vx, 40, 30, 1.0, 0},
        {"NaN x velocity in a cell", &SimState::vx, 40, 30, nan, fpInvalid},
        {"infinite x velocity in the last cell", &SimState::vx, 128, 74, -inf, fpOverflow},
        {"NaN x velocity in row 0", &SimState::vx, 7, 0, nan, fpInvalid},
        {"infinite x velocity in column 0", &SimState::vx, 0, 74, inf, fpOverflow},
        {"NaN y velocity in a cell", &SimState::vy, 3, 3, nan, fpInvalid},
    };
    for (const auto& c : cases) {
        Tank tank{Layout{1283, 745, 0}};
        (tank.sim.*c.field)[c.i][c.j] = c.value;
        clearFloatingPointFlags();
        addforces(tank.sim, false);
        EXPECT_EQ(raisedFloatingPointErrors(), c.flags) << c.what;
        clearFloatingPointFlags();
    }
}

}  // namespace
}  // namespace tsim::test
