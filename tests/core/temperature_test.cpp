/*
 * Runs advect_temp() on tanks with known temperature and velocity and compares each cell with a
 * value worked out by hand. Three effects shape the expectations: a sample taken at a randomly
 * offset point and scaled by 0.999, rows near the top that read as cold, and the heater strip at
 * the bottom. heaterCells() lists the strip through isHeaterCell(), so the tests can treat those
 * cells separately.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "fixtures.h"
#include "solver/solver.h"

namespace tsim::test {
namespace {

std::set<std::pair<int, int>> heaterCells(const SimState& s) {
    std::set<std::pair<int, int>> out;
    for (int i = 1; i <= s.Mv; ++i)
        for (int j = 1; j <= s.Nv; ++j)
            if (isHeaterCell(s, i, j)) out.insert({i, j});
    return out;
}

TEST(HeaterStrip, ThirteenColumnsOfTheTwoBottomRows) {
    const struct {
        int Mv, Nv, first, last;
    } cases[] = {{128, 74, 58, 70}, {127, 74, 57, 69}, {12, 5, 1, 12}, {5, 4, 1, 5}, {1, 3, 1, 1}};
    for (const auto& c : cases) {
        SimState s;
        s.Mv = c.Mv;
        s.Nv = c.Nv;
        std::set<std::pair<int, int>> expected;
        for (int i = c.first; i <= c.last; ++i)
            expected.insert({i, c.Nv - 1}), expected.insert({i, c.Nv});
        EXPECT_EQ(heaterCells(s), expected) << "Mv=" << c.Mv;
    }
    SimState s;
    s.Mv = 128;
    s.Nv = 74;
    EXPECT_EQ(heaterCells(s).size(), 26u);
}

TEST(AdvectTemp, HeaterOnFromColdHeatsExactlyTheStrip) {
    Tank t;  // the program's 128 x 74 grid
    t.heater = true;
    fill(t.sim.vx, 0.37);  // the velocity does not matter for a cold tank
    t.sim.advect_temp();
    const auto strip = heaterCells(t.sim);
    for (int i = 1; i <= 128; ++i)
        for (int j = 1; j <= 74; ++j)
            ASSERT_EQ(t.sim.temperature[i][j], strip.count({i, j}) ? 10.0 : 0.0) << i << "," << j;
    EXPECT_EQ(t.heaterReads, 26);  // read afresh at every strip cell

    // Next frame: the cell one column left of the strip, at rest, warms by at most 9.99.
    fill(t.sim.vx, 0);
    t.sim.advect_temp();
    EXPECT_GE(t.sim.temperature[57][74], 0);
    // The warmest neighbour is 10, and a blend cannot exceed it, so 0.999 * 10 is the ceiling.
    EXPECT_LE(t.sim.temperature[57][74], 9.99);
    EXPECT_EQ(t.sim.temperature[58][74], 10);
}

TEST(AdvectTemp, ColdTankWithHeaterOffStaysColdAndDrawsTwoPerCell) {
    Tank t(cells(9, 6));
    Random velocity(3);
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 6; ++j) {
            t.sim.vx[i][j] = 20 * velocity.uniform() - 10;
            t.sim.vy[i][j] = 20 * velocity.uniform() - 10;
        }
    for (bool heater : {false, true}) {
        t.heater = heater;
        // Counted from here, since the generator carries on between the two passes. Each pass must
        // use 2 * 9 * 6 = 108 draws whether the heater is on or off.
        const auto before = t.random.draws();
        if (!heater) {
            t.sim.advect_temp();
            for (int i = 1; i <= 9; ++i)
                for (int j = 1; j <= 6; ++j) ASSERT_EQ(t.sim.temperature[i][j], 0.0);
        } else {
            t.sim.advect_temp();
        }
        EXPECT_EQ(t.random.draws() - before, 2u * 9 * 6);
    }
}

TEST(AdvectTemp, UniformTemperatureAtRestWithHeaterOff) {
    const double T = 4;
    Tank t(cells(20, 12));
    fill(t.sim.temperature, T);
    t.sim.advect_temp();
    const Simulation& s = t.sim;
    for (int i = 1; i <= 20; ++i)
        for (int j = 1; j <= 12; ++j) {
            const double v = s.temperature[i][j];
            // Tested first because the strip rows also satisfy j >= 5. With T = 4 a strip cell
            // ends at 3.5964 and an ordinary one at 3.996. Rows 3 and 4 may blend cold and warm
            // rows depending on the draws, so only a range is checked there.
            if (isHeaterCell(s, i, j))
                ASSERT_DOUBLE_EQ(v, 0.999 * T * 0.9) << i << "," << j;  // 0.8991 T
            else if (j >= 5)
                ASSERT_DOUBLE_EQ(v, 0.999 * T) << i << "," << j;
            else if (j <= 2)
                ASSERT_EQ(v, 0.0) << i << "," << j;
            else
                ASSERT_TRUE(v >= 0 && v <= 0.999 * T * (1 + 1e-15)) << i << "," << j;
        }
}

TEST(AdvectTemp, RisingFluidWarmsTheTopRow) {
    Tank t(cells(6, 10));
    fill(t.sim.temperature, 5);
    // At rest the top row would read only cold rows and stay at 0; this speed carries its sample
    // well below them.
    fill(t.sim.vy, -6);  // top-row cells backtrace to row 7 or 8 (offset up to one cell)
    t.sim.advect_temp();
    for (int i = 1; i <= 6; ++i) EXPECT_DOUBLE_EQ(t.sim.temperature[i][1], 0.999 * 5);
}

TEST(AdvectTemp, DrawsTwoPerCellColumnByColumnXFirst) {
    // temperature = i + 1000 j is linear, so away from the walls, the cold rows
    // and the strip, the sample is 0.999 * (offset point) exactly up to rounding.
    Tank t(cells(8, 12), 77);
    // The factor 1000 keeps the two offsets apart, so swapped draws would show. For cell (3, 7)
    // with dx = 0.5 and dy = -0.25 the result is 0.999 * (3.5 + 6750) = 6746.7465.
    for (int i = 1; i <= 8; ++i)
        for (int j = 1; j <= 12; ++j) t.sim.temperature[i][j] = i + 1000.0 * j;
    Random replay(77);
    ASSERT_EQ(t.random.draws(), 0u);
    const Grid before = t.sim.temperature;
    t.sim.advect_temp();
    for (int i = 1; i <= 8; ++i)
        for (int j = 1; j <= 12; ++j) {
            const double dx = 2 * replay.uniform() - 1;
            const double dy = 2 * replay.uniform() - 1;
            // The skip comes after both draws, because cells left unchecked still consume their
            // two numbers and the replay must stay aligned.
            if (i < 2 || i > 7 || j < 6 || j > 10) continue;
            const double expected = 0.999 * ((i + dx) + 1000.0 * (j + dy));
            ASSERT_NEAR(t.sim.temperature[i][j], expected, 1e-8) << i << "," << j;
        }
    EXPECT_NE(t.sim.temperature, before);
}

}  // namespace
}  // namespace tsim::test
