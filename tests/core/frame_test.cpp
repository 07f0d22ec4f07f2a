#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "solver/fperror.h"
#include "solver/solver.h"
#include "tracers/tracers.h"

namespace tsim::test {
namespace {

// Run the stages by hand in the frame's order on a twin tank.
void frameByHand(SimState& s, Random& random, bool heater) {
    advectflow(s);
    advect_temp(s, random, [heater] { return heater; });
    addforces(s, heater);
    for (int n = 0; n < 20; ++n) removedivergence(s, false);
    removedivergence(s, true);
    movetracers(s, random);
}

TEST(Frame, RunsTheStagesInOrder) {
    Tank a({}, 9), b({}, 9);
    for (Tank* t : {&a, &b}) {
        t->heater = true;
        t->sim.vel1 = 40;
        t->sim.vel2 = 24;
        t->sim.diff = 0.1;
    }
    for (int frame = 0; frame < 5; ++frame) {
        a.sim.advance();
        frameByHand(b.sim, b.random, true);
    }
    EXPECT_EQ(a.sim.vx, b.sim.vx);
    EXPECT_EQ(a.sim.vy, b.sim.vy);
    EXPECT_EQ(a.sim.temperature, b.sim.temperature);
    EXPECT_EQ(a.sim.markerx, b.sim.markerx);
    EXPECT_EQ(a.sim.markervel, b.sim.markervel);
    EXPECT_EQ(a.random.draws(), b.random.draws());
}

TEST(Frame, TracersFollowTheTwentiethPass) {
    Tank t({}, 4);
    t.sim.vel1 = t.sim.vel2 = 40;
    t.sim.diff = 1 / 6.0;
    for (int n = 0; n < 3; ++n) t.sim.advance();
    // The copies after a frame are the velocity after twenty plain passes.
    Tank twin({}, 4);
    twin.sim.vel1 = twin.sim.vel2 = 40;
    twin.sim.diff = 1 / 6.0;
    for (int n = 0; n < 2; ++n) twin.sim.advance();
    twin.sim.advectflow();
    twin.sim.advect_temp();
    twin.sim.addforces();
    for (int n = 0; n < 20; ++n) twin.sim.removedivergence(false);
    EXPECT_EQ(t.sim.vxtemp, twin.sim.vx);
    EXPECT_EQ(t.sim.vytemp, twin.sim.vy);
    EXPECT_NE(t.sim.vxtemp, t.sim.vx);  // one viscous pass behind
}

TEST(Frame, DrawsTwoPerCellTwoPerTracerAndTwoPerReseed) {
    Tank t(Layout{1283, 745, 3000}, 12);
    t.sim.vel1 = t.sim.vel2 = 40;
    t.heater = true;
    for (int frame = 0; frame < 40; ++frame) {
        const auto before = t.random.draws();
        const TracerArray oldx = t.sim.markerx;
        t.sim.advance();
        int reseeded = 0;
        for (int k = 1; k <= 3000; ++k)
            reseeded += t.sim.markerxold[k] != oldx[k];  // the history restarts at the new place
        EXPECT_EQ(t.random.draws() - before, 2u * 128 * 74 + 2u * 3000 + 2u * reseeded);
    }
}

TEST(Frame, FloatingPointErrorEndsTheFrameAtItsStage) {
    Tank t(cells(12, 8, 50), 3);
    t.heater = true;
    t.sim.advance();
    // A temperature this large overflows when the mean is summed in addforces.
    t.sim.temperature[4][4] = std::numeric_limits<double>::max();
    t.sim.temperature[4][5] = std::numeric_limits<double>::max();
    const TracerArray before = t.sim.markerx;
    try {
        t.sim.advance();
        FAIL() << "no error";
    } catch (const FloatingPointError& e) {
        EXPECT_STREQ(e.what(), "Floating point overflow in addforces");
    }
    EXPECT_EQ(t.sim.markerx, before);  // the frame stopped before the tracers

    // Clear the cause: the next frame runs in full.
    fill(t.sim.temperature, 0);
    fill(t.sim.vx, 0);
    fill(t.sim.vy, 0);
    EXPECT_NO_THROW(t.sim.advance());
    EXPECT_NE(t.sim.markerx, before);
}

TEST(Frame, AnErrorInAnyPlainPassIsReportedByTheRelaxation) {
    // A velocity whose relaxation overflows first in the second plain pass:
    // one pass has spread the impulse 8e307, the next gathers it back up.
    Tank t(cells(12, 8));
    const double v = 8e307;
    t.sim.vx[6][4] = v / 2;
    t.sim.vx[5][4] = t.sim.vx[7][4] = v / 4;
    t.sim.vx[6][3] = t.sim.vx[6][5] = -v / 4;
    t.sim.vx[5][3] = t.sim.vx[7][3] = t.sim.vx[5][5] = t.sim.vx[7][5] = v / 8;
    t.sim.vy[5][3] = t.sim.vy[7][5] = v / 8;
    t.sim.vy[7][3] = t.sim.vy[5][5] = -v / 8;
    const Grid startX = t.sim.vx, startY = t.sim.vy;
    EXPECT_NO_THROW(t.sim.relaxPlain(1));
    t.sim.vx = startX;
    t.sim.vy = startY;
    try {
        t.sim.relaxPlain(2);
        FAIL() << "no error";
    } catch (const FloatingPointError& e) {
        EXPECT_STREQ(e.what(), "Floating point overflow in removedivergence");
    }
}

TEST(Frame, AnErrorStopsTheRelaxationAfterThePassThatRaisedIt) {
    // A left jet of 1e308 overflows in the first plain pass; the passes after it
    // would go on to raise an invalid operation from the infinities.
    Tank whole({}, 3), staged({}, 3);
    std::string wholeMessage, stagedMessage;
    whole.sim.vel1 = staged.sim.vel1 = 1e308;
    try {
        whole.sim.advance();
    } catch (const FloatingPointError& e) {
        wholeMessage = e.what();
    }
    try {
        staged.sim.advectflow();
        staged.sim.advect_temp();
        staged.sim.addforces();
        for (int n = 0; n < 20; ++n) staged.sim.removedivergence(false);
    } catch (const FloatingPointError& e) {
        stagedMessage = e.what();
    }
    EXPECT_EQ(stagedMessage, "Floating point overflow in removedivergence");
    EXPECT_EQ(wholeMessage, stagedMessage);
    for (Grid SimState::*g : {&SimState::vx, &SimState::vy, &SimState::vxtemp, &SimState::vytemp}) {
        const Grid &a = whole.sim.*g, &b = staged.sim.*g;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
    }
}

TEST(Frame, NotANumberIsAnInvalidOperation) {
    Tank t(cells(6, 5));
    t.sim.vx[2][2] = std::numeric_limits<double>::quiet_NaN();
    try {
        t.sim.advectflow();
        FAIL() << "no error";
    } catch (const FloatingPointError& e) {
        EXPECT_STREQ(e.what(), "Invalid floating point operation in advectflow");
    }
    // Errors raised outside a stage do not leak into the next one.
    volatile double zero = 0;
    volatile double q = 1 / zero;
    (void)q;
    Tank clean(cells(6, 5));
    EXPECT_NO_THROW(clean.sim.advance());
}

// Each stage's error names that stage, in the message the window and the page
// show, whether the machine's flags find it or the looks at what the stage
// wrote (WebAssembly): a value put where the stage named meets it first.
TEST(Frame, AnErrorNamesTheStageThatRaisedIt) {
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double big = std::numeric_limits<double>::max();
    const auto frame = [](Simulation& sim) { sim.advance(); };
    const auto forcesAlone = [](Simulation& sim) { sim.addforces(); };
    const auto tracersAlone = [](Simulation& sim) { sim.movetracers(); };
    const struct {
        const char* message;
        void (*plant)(SimState&);
        void (*run)(Simulation&);
        bool flagsFind;  // where the machine keeps flags (a NaN carried along raises none)
    } cases[] = {
        {"Invalid floating point operation in advectflow", [](SimState& s) { s.vx[3][3] = nan; },
         frame, true},
        {"Invalid floating point operation in advectflow", [](SimState& s) { s.vy[3][3] = nan; },
         frame, true},
        {"Invalid floating point operation in advect_temp",
         [](SimState& s) { s.temperature[4][4] = nan; }, frame, false},
        // Warm fluid pushes a vy already at the edge of the doubles past it.
        {"Floating point overflow in addforces",
         [](SimState& s) {
             s.temperature[3][3] = 1e308;
             s.vy[3][3] = -big;
         },
         forcesAlone, true},
        {"Invalid floating point operation in movetracers", [](SimState& s) { s.markerx[2] = nan; },
         frame, true},
        {"Invalid floating point operation in movetracers", [](SimState& s) { s.markery[2] = nan; },
         frame, true},
        // A speed whose square overflows: the tracer is put back in the tank,
        // only its recorded speed is left infinite.
        {"Floating point overflow in movetracers", [](SimState& s) { fill(s.vxtemp, 1e200); },
         tracersAlone, true},
    };
    for (const auto& c : cases) {
        if (machineFloatingPointFlags && !c.flagsFind) continue;
        SCOPED_TRACE(c.message);
        Tank t(cells(8, 6, 4), 5);
        t.heater = true;
        c.plant(t.sim);
        try {
            c.run(t.sim);
            ADD_FAILURE() << "no error";
        } catch (const FloatingPointError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// What a stage computed, looked at when it ends: where the machine keeps no
// floating-point flags this is how a stage's errors are found; elsewhere the
// flags have them already and the look finds nothing more.
TEST(FloatingPointErrors, NonFiniteValuesFlagOverflowOrInvalid) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    const struct {
        const char* what;
        std::vector<double> values;
        int flags;  // without the machine's flags
    } cases[] = {
        {"none", {}, 0},
        {"finite, the largest and the smallest", {0.0, -0.0, big, -big, 4.9e-324}, 0},
        {"an infinity", {1.0, 2.0, inf, 3.0}, fpOverflow},
        {"minus infinity, last", {1.0, 2.0, 3.0, -inf}, fpOverflow},
        {"a NaN, first", {nan, 1.0}, fpInvalid},
        {"a NaN beside infinities", {inf, nan, -inf}, fpInvalid},
    };
    for (const auto& c : cases) {
        clearFloatingPointFlags();
        checkWritten(c.values);
        EXPECT_EQ(raisedFloatingPointErrors(), machineFloatingPointFlags ? 0 : c.flags) << c.what;
    }
    clearFloatingPointFlags();
}

}  // namespace
}  // namespace tsim::test
