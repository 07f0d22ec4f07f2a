/*
 * Builds tanks and checks the state their constructor leaves, before any simulation step runs:
 * sizes, zeroed fields, slider-derived viscosity and tracer positions. The tracer test replays a
 * second generator with the same seed, so it also pins the order of draws. The last two tests
 * check that generator directly.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

namespace tsim::test {
namespace {

TEST(StartUp, ProgramSizes) {
    Tank t;
    const Simulation& s = t.sim;
    EXPECT_EQ(s.decim, 10);
    EXPECT_EQ(s.M, 1283);
    EXPECT_EQ(s.N, 745);
    EXPECT_EQ(s.Mv, 128);
    EXPECT_EQ(s.Nv, 74);
    EXPECT_EQ(s.markerN, 12000);
    for (const Grid* g : {&s.vx, &s.vy, &s.vxtemp, &s.vytemp, &s.temperature, &s.temp_temp}) {
        // One more than Mv and Nv in each direction, because cells are numbered from 1 and index 0
        // is extra.
        EXPECT_EQ(g->columns(), 129);
        EXPECT_EQ(g->rows(), 75);
    }
    for (const TracerArray* a :
         {&s.markerx, &s.markery, &s.markerxold, &s.markeryold, &s.markerxold2, &s.markeryold2,
          &s.markerxold3, &s.markeryold3, &s.markervel})
        EXPECT_EQ(a->size(), 12001u);
    EXPECT_EQ(s.inposx, 50);
    EXPECT_EQ(s.inposy, 384);
    EXPECT_EQ(s.inposx2, 1233);
    EXPECT_EQ(s.inposy2, 384);
}

TEST(StartUp, PartialCellRowIsDropped) {
    Layout l;
    // 749 / 10 leaves nine pixels over, too few for a 75th row of cells.
    l.N = 749;
    Tank t(l);
    EXPECT_EQ(t.sim.Nv, 74);
    EXPECT_EQ(t.sim.vx.rows(), 75);
}

TEST(StartUp, WidthIsItsOwnConstant) {
    Layout l;
    l.N = 600;
    Tank t(l);
    EXPECT_EQ(t.sim.M, 1283);
    EXPECT_EQ(t.sim.Mv, 128);
}

TEST(StartUp, ParametersAndFieldsStartAtRest) {
    Tank t;
    const Simulation& s = t.sim;
    EXPECT_DOUBLE_EQ(s.diff, 1 / 60.0);
    // The slider position is subtracted from 10, so the default 9 gives 1/60.
    EXPECT_EQ(s.diff, (10 - 9) / 60.0);
    EXPECT_EQ(s.vel1, 0);
    EXPECT_EQ(s.vel2, 0);
    for (const Grid* g : {&s.vx, &s.vy, &s.vxtemp, &s.vytemp, &s.temperature, &s.temp_temp})
        for (std::size_t n = 0; n < g->size(); ++n) ASSERT_EQ(g->data()[n], 0.0);
    EXPECT_EQ(s.markerx[0], 0);
    EXPECT_EQ(s.markervel[0], 0);
}

TEST(StartUp, TracersSeededInOrderInsideTheTank) {
    Tank t({}, 1234);
    const Simulation& s = t.sim;
    // Two draws for each of 12000 tracers, and none for anything else at start-up.
    EXPECT_EQ(t.random.draws(), 24000u);
    Random replay(1234);
    for (int k = 1; k <= s.markerN; ++k) {
        // x must be drawn before y; swapping these calls would break every exact comparison below.
        const double x = replay.uniform() * (1283 - 10);
        const double y = replay.uniform() * (745 - 1);
        ASSERT_EQ(s.markerx[k], x) << k;
        ASSERT_EQ(s.markery[k], y) << k;
        ASSERT_GE(x, 0);
        ASSERT_LT(x, 1273);
        ASSERT_GE(y, 0);
        ASSERT_LT(y, 744);
        // The history starts equal to the position, so a new tracer has no trail yet.
        for (const TracerArray* a : {&s.markerxold, &s.markerxold2, &s.markerxold3})
            ASSERT_EQ((*a)[k], x);
        for (const TracerArray* a : {&s.markeryold, &s.markeryold2, &s.markeryold3})
            ASSERT_EQ((*a)[k], y);
        ASSERT_EQ(s.markervel[k], 0);
    }
}

TEST(StartUp, ViscositySliderPositionSetsDiff) {
    Layout l = cells(4, 4);
    l.viscosityPosition = 0;
    EXPECT_EQ(Tank(l).sim.diff, 10 / 60.0);
    // The far end of the slider gives exactly zero diffusion.
    l.viscosityPosition = 10;
    EXPECT_EQ(Tank(l).sim.diff, 0.0);
}

TEST(RandomNumbers, SameSeedSameSequenceInUnitInterval) {
    Random a(99), b(99), c(100);
    bool differs = false;
    for (int n = 0; n < 100000; ++n) {
        const double x = a.uniform();
        ASSERT_EQ(x, b.uniform());
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        // The |= does not short-circuit, so c advances in step with a and b even after a
        // difference is found.
        differs |= x != c.uniform();
    }
    EXPECT_TRUE(differs);
    EXPECT_EQ(a.draws(), 100000u);
}

TEST(RandomNumbers, ClockSeedsDiffer) {
    Random a = Random::fromClock();
    Random b = Random::fromClock();
    EXPECT_NE(a.uniform(), b.uniform());
}

}  // namespace
}  // namespace tsim::test
