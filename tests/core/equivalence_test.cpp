// The tuned stages against the plain ones kept in reference/: from the same
// state and the same random sequence they must give the same fields, tracers,
// random draws and floating-point error flags, bit for bit, stage by stage.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "sim/simulation.h"
#include "solver/fperror.h"
#include "solver/random.h"
#include "solver/solver.h"
#include "solver/state.h"
#include "targets.h"
#include "tests/reference/reference.h"
#include "tracers/tracers.h"

namespace tsim::test {
namespace {

// Bitwise equality; with `nanIsNan` any NaN matches any NaN (the payload of a
// NaN depends on which operand the compiler put first).
bool sameBits(const double* a, const double* b, std::size_t n, bool nanIsNan, std::size_t& at) {
    for (at = 0; at < n; ++at) {
        if (nanIsNan && std::isnan(a[at]) && std::isnan(b[at])) continue;
        if (std::memcmp(&a[at], &b[at], sizeof(double)) != 0) return false;
    }
    return true;
}

::testing::AssertionResult sameState(const SimState& a, const SimState& b, bool nanIsNan) {
    const struct {
        const char* name;
        const Grid* ga;
        const Grid* gb;
    } grids[] = {{"vx", &a.vx, &b.vx},
                 {"vy", &a.vy, &b.vy},
                 {"vxtemp", &a.vxtemp, &b.vxtemp},
                 {"vytemp", &a.vytemp, &b.vytemp},
                 {"temperature", &a.temperature, &b.temperature},
                 {"temp_temp", &a.temp_temp, &b.temp_temp}};
    for (const auto& g : grids) {
        std::size_t at = 0;
        if (g.ga->size() != g.gb->size())
            return ::testing::AssertionFailure() << g.name << " was resized";
        if (!sameBits(g.ga->data(), g.gb->data(), g.ga->size(), nanIsNan, at)) {
            const auto rows = static_cast<std::size_t>(g.ga->rows());
            return ::testing::AssertionFailure()
                   << g.name << "[" << at / rows << "][" << at % rows << "]: plain "
                   << g.ga->data()[at] << ", tuned " << g.gb->data()[at];
        }
    }
    const struct {
        const char* name;
        const TracerArray* ta;
        const TracerArray* tb;
    } tracers[] = {{"markerx", &a.markerx, &b.markerx},
                   {"markery", &a.markery, &b.markery},
                   {"markerxold", &a.markerxold, &b.markerxold},
                   {"markeryold", &a.markeryold, &b.markeryold},
                   {"markerxold2", &a.markerxold2, &b.markerxold2},
                   {"markeryold2", &a.markeryold2, &b.markeryold2},
                   {"markerxold3", &a.markerxold3, &b.markerxold3},
                   {"markeryold3", &a.markeryold3, &b.markeryold3},
                   {"markervel", &a.markervel, &b.markervel}};
    for (const auto& t : tracers) {
        std::size_t at = 0;
        if (t.ta->size() != t.tb->size())
            return ::testing::AssertionFailure() << t.name << " was resized";
        if (!sameBits(t.ta->data(), t.tb->data(), t.ta->size(), nanIsNan, at))
            return ::testing::AssertionFailure() << t.name << "[" << at << "]: plain "
                                                 << (*t.ta)[at] << ", tuned " << (*t.tb)[at];
    }
    return ::testing::AssertionSuccess();
}

// Two copies of one tank: the plain stages run on `plain`, the tuned on `tuned`.
struct Twin {
    SimState plain, tuned;
    Random plainRandom{0}, tunedRandom{0};
    bool heater = true;
    bool nanIsNan = false;    // poisoned runs: NaN payloads may differ
    bool expectClean = true;  // a sound flow raises no floating-point error

    // Run one stage both ways from equal states and compare everything after it.
    void stage(const std::string& name, const std::function<void(SimState&, Random&)>& plainStage,
               const std::function<void(SimState&, Random&)>& tunedStage) {
        clearFloatingPointFlags();
        plainStage(plain, plainRandom);
        const int plainFlags = raisedFloatingPointErrors();
        clearFloatingPointFlags();
        tunedStage(tuned, tunedRandom);
        const int tunedFlags = raisedFloatingPointErrors();
        clearFloatingPointFlags();

        ASSERT_EQ(plainFlags, tunedFlags) << name << " raised other floating-point errors";
        if (expectClean) {
            ASSERT_EQ(plainFlags, 0) << name << " met an unsound flow";
        }
        ASSERT_TRUE(sameState(plain, tuned, nanIsNan)) << "after " << name;
        ASSERT_EQ(plainRandom.draws(), tunedRandom.draws()) << name << " drew another count";
        Random p = plainRandom, t = tunedRandom;
        ASSERT_EQ(p.uniform(), t.uniform()) << name << " left the generator elsewhere";
    }

    void frame() {
        const bool on = heater;
        stage(
            "advectflow", [](SimState& s, Random&) { reference::advectflow(s); },
            [](SimState& s, Random&) { advectflow(s); });
        stage(
            "advect_temp",
            [on](SimState& s, Random& r) { reference::advect_temp(s, r, [on] { return on; }); },
            [on](SimState& s, Random& r) { advect_temp(s, r, [on] { return on; }); });
        stage(
            "addforces", [on](SimState& s, Random&) { addforces(s, on); },
            [on](SimState& s, Random&) { addforces(s, on); });
        stage(
            "the 20 plain relaxation passes",
            [](SimState& s, Random&) { reference::relaxPlain(s, 20); },
            [](SimState& s, Random&) { relaxPlain(s, 20); });
        stage(
            "the diffusing relaxation pass",
            [](SimState& s, Random&) { reference::removedivergence(s, true); },
            [](SimState& s, Random&) { removedivergence(s, true); });
        stage(
            "movetracers", [](SimState& s, Random& r) { reference::movetracers(s, r); },
            [](SimState& s, Random& r) { movetracers(s, r); });
    }

    void sync() {
        tuned = plain;
        tunedRandom = plainRandom;
    }
};

// Fill the computed cells with a rough flow: components up to `speed` cells per
// frame (enough for backtraces across the walls), temperatures within 0..10, and
// one cell in ten exactly +0 or -0, whose sign the stages must carry alike.
void stir(SimState& s, Random& r, double speed) {
    for (int i = 1; i <= s.Mv; ++i)
        for (int j = 1; j <= s.Nv; ++j) {
            for (Grid* g : {&s.vx, &s.vy}) {
                const double pick = r.uniform();
                (*g)[i][j] = pick < 0.05 ? 0.0 : pick < 0.1 ? -0.0 : speed * (2 * r.uniform() - 1);
            }
            s.temperature[i][j] = r.uniform() < 0.1 ? 0.0 : 10 * r.uniform();
        }
}

struct Size {
    int M, N, markerN;
};

void PrintTo(const Size& s, std::ostream* os) {
    *os << s.M << " x " << s.N << " pixels, " << s.markerN << " tracers";
}

// A tank of the given pixel size, stirred, with both jets at full speed (where
// the tank is large enough to hold them), the heater on and the highest
// viscosity, run for a few plain frames so that it flows.
Twin flowingTwin(const Size& size, std::uint64_t seed) {
    Twin t;
    t.plainRandom = Random(seed);
    Layout l;
    l.M = size.M;
    l.N = size.N;
    l.markerN = size.markerN;
    initState(t.plain, t.plainRandom, l);
    SimState& s = t.plain;
    if (s.M != 1283) {  // the shipped tank keeps its own jet positions
        s.inposx = 11;
        s.inposx2 = s.M - 11;
        s.inposy = s.inposy2 = s.N / 2;
    }
    s.vel1 = s.vel2 = 40;
    s.diff = 1 / 6.0;
    Random stirring(seed + 1);
    stir(s, stirring, 3);
    for (int n = 0; n < 5; ++n) reference::advance(s, t.plainRandom, true);
    t.sync();
    return t;
}

// The stages have versions for several instruction sets; each one compiled in
// that this processor runs is checked.
class Equivalence : public PinnedTarget<std::tuple<Size, std::int64_t>> {
protected:
    Size size() const { return std::get<0>(GetParam()); }
};

TEST_P(Equivalence, FlowingTankFrameByFrame) {
    Twin t = flowingTwin(size(), 77);
    for (int frame = 0; frame < 6; ++frame) {
        t.heater = frame < 4;  // the strip heats, then cools
        SCOPED_TRACE("frame " + std::to_string(frame));
        t.frame();
        if (HasFatalFailure()) return;
    }
}

TEST_P(Equivalence, StillTankFromStartUp) {
    // The program's first frames: everything zero but the jets.
    Twin t;
    t.plainRandom = Random(5);
    initState(t.plain, t.plainRandom, Layout{size().M, size().N, size().markerN});
    t.plain.vel1 = 40;
    t.plain.vel2 = 12;
    t.sync();
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        t.frame();
        if (HasFatalFailure()) return;
    }
}

// The shipped tank, odd widths and heights, a single column, the fewest rows
// the temperature stage allows, heights that are whole numbers of vectors,
// heights shorter than one vector of doubles, and a last block of tracers
// shorter than one.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Equivalence,
    ::testing::Combine(::testing::Values(Size{1283, 745, 12000}, Size{1273, 745, 3000},
                                         Size{1283, 735, 2000}, Size{13, 35, 40}, Size{25, 35, 40},
                                         Size{35, 45, 60}, Size{55, 35, 60}, Size{65, 55, 60},
                                         Size{45, 175, 300}, Size{175, 45, 300}, Size{135, 75, 500},
                                         Size{85, 85, 100}, Size{125, 165, 300}, Size{35, 245, 100},
                                         Size{645, 35, 800}, Size{95, 95, 0}, Size{75, 35, 257}),
                       ::testing::ValuesIn(availableTargets())),
    [](const auto& info) {
        const Size& size = std::get<0>(info.param);
        return std::to_string(size.M / 10) + "x" + std::to_string(size.N / 10) + "_"
               + targetName(std::get<1>(info.param));
    });

// The tests below run on each target too.
class OnTarget : public PinnedTarget<> {};

INSTANTIATE_TEST_SUITE_P(Targets, OnTarget, ::testing::ValuesIn(availableTargets()),
                         targetParamName);

TEST_P(OnTarget, TracersOnAndNearTheWalls) {
    Twin t = flowingTwin(Size{1283, 745, 12000}, 21);
    SimState& s = t.plain;
    // 21474836470 samples at 2^31 - 0.5 cells, where the corner above the
    // floor is 2^31.
    const double xs[] = {0.0,    -0.0,   1e-300,       0.5,   4.999999999999999, 5.0,
                         1280.0, 1281.0, 1281 - 1e-13, 640.0, 21474836470.0};
    const double ys[] = {0.0, -0.0, 1e-300, 0.5, 5.0, 739.0, 744.0, 744 - 1e-13, 372.5};
    int k = 1;
    for (double x : xs)
        for (double y : ys) {
            s.markerx[k] = s.markerxold[k] = x;
            s.markery[k] = s.markeryold[k] = y;
            k += 7;  // neighbours in a vector of tracers start from other places
        }
    // Leavers side by side at the ends of the blocks the tracers move in
    // (256 at a time): each re-seed takes the two numbers that follow.
    for (int leaver : {255, 256, 257, 511, 512, 11999, 12000}) s.markerx[leaver] = -3;
    // Still fluid at some of them: the jitter alone decides whether they stay.
    for (int j = 1; j <= 74; ++j) s.vxtemp[1][j] = s.vytemp[1][j] = 0;
    t.sync();
    for (int step = 0; step < 3; ++step) {
        t.stage(
            "movetracers", [](SimState& st, Random& r) { reference::movetracers(st, r); },
            [](SimState& st, Random& r) { movetracers(st, r); });
        if (HasFatalFailure()) return;
    }
}

// Tracers that leave the tank along x while their y is not a number: each is
// re-seeded, and the wall test raises the flags a tracer alone raises.
TEST_P(OnTarget, TracerLeavingWithNoNumberAlongY) {
    Twin t = flowingTwin(Size{1283, 745, 12000}, 5);
    t.nanIsNan = true;
    t.expectClean = false;
    SimState& s = t.plain;
    for (int k = 1; k <= 16; ++k) {  // whole vectors of them, and the tracers beside
        s.markerx[k] = 3;
        s.markery[k] = 400;
    }
    for (int i = 1; i <= 2; ++i)
        for (int j = 38; j <= 43; ++j) {
            s.vxtemp[i][j] = -2;  // twenty pixels to the left
            s.vytemp[i][j] = std::numeric_limits<double>::quiet_NaN();
        }
    t.sync();
    t.stage(
        "movetracers", [](SimState& st, Random& r) { reference::movetracers(st, r); },
        [](SimState& st, Random& r) { movetracers(st, r); });
}

// Values no flow should reach: the tuned stages must raise the same errors and
// write the same things as the plain ones.
TEST_P(OnTarget, PoisonedCellsRaiseTheSameErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        Grid SimState::*field;
        int i, j;
        double value;
    } cases[] = {
        {"NaN velocity inside", &SimState::vx, 40, 30, nan},
        {"NaN velocity on the wall", &SimState::vy, 128, 1, nan},
        {"infinite velocity", &SimState::vy, 1, 74, -inf},
        {"backtrace beyond 32-bit floors", &SimState::vx, 64, 37, -3.0e9},
        {"backtrace just inside 32-bit floors", &SimState::vx, 2, 37, 2147483640.0},
        {"backtrace to the highest 32-bit floor", &SimState::vx, 64, 37, 64 - 2147483647.5},
        {"backtrace to the lowest 32-bit floor", &SimState::vx, 64, 37, 64 + 2147483648.0},
        {"velocity that overflows the relaxation", &SimState::vx, 7, 7, 1.0e308},
        {"velocity that overflows at a corner", &SimState::vy, 128, 74, -1.7e308},
        {"temperature that overflows the mean", &SimState::temperature, 30, 20, 1.0e308},
        {"NaN temperature", &SimState::temperature, 64, 74, nan},
        {"NaN in the copies the tracers sample", &SimState::vxtemp, 50, 40, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Twin t = flowingTwin(Size{1283, 745, 12000}, 3);
        t.nanIsNan = true;
        t.expectClean = false;
        (t.plain.*c.field)[c.i][c.j] = c.value;
        t.sync();
        if (c.field == &SimState::vxtemp) {
            t.stage(
                "movetracers", [](SimState& s, Random& r) { reference::movetracers(s, r); },
                [](SimState& s, Random& r) { movetracers(s, r); });
        } else {
            t.frame();
        }
        if (HasFatalFailure()) return;
    }
}

// The first of twenty single plain passes that raises an error, 0 for none.
int firstRaising(SimState s) {
    int first = 0;
    for (int pass = 1; pass <= 20 && first == 0; ++pass) {
        clearFloatingPointFlags();
        reference::removedivergence(s, false);
        if (raisedFloatingPointErrors()) first = pass;
    }
    clearFloatingPointFlags();
    return first;
}

// Plain passes made together in one sweep against as many single plain passes,
// each checked on its own: the same fields, copies included, and the same
// floating-point flags, also where a pass raises one and the passes stop.
struct Sweep {
    int Mv, Nv;
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << s.Mv << " x " << s.Nv << " cells"; }

class FusedRelaxation : public PinnedTarget<std::tuple<Sweep, std::int64_t>> {
protected:
    // A tank of the parameter's size with velocity and copies set by `fill`,
    // and junk in row 0 and column 0 that must neither count nor change.
    Twin tank(const std::function<void(SimState&)>& fill) const {
        const Sweep size = std::get<0>(GetParam());
        Twin t;
        initState(t.plain, t.plainRandom, Layout{size.Mv * 10, size.Nv * 10, 0});
        fill(t.plain);
        for (Grid* g : {&t.plain.vx, &t.plain.vy, &t.plain.vxtemp, &t.plain.vytemp}) {
            for (int i = 0; i <= size.Mv; ++i) (*g)[i][0] = 99;
            for (int j = 0; j <= size.Nv; ++j) (*g)[0][j] = -99;
        }
        t.sync();
        return t;
    }

    // `passes` single plain passes against one sweep of that many.
    void compare(Twin& t, int passes) {
        t.stage(
            std::to_string(passes) + " plain passes",
            [passes](SimState& s, Random&) { reference::relaxPlain(s, passes); },
            [passes](SimState& s, Random&) { relaxPlain(s, passes); });
    }
};

const int kPassCounts[] = {1, 2, 3, 4, 19, 20, 21, 45};

TEST_P(FusedRelaxation, StirredFlowForEveryPassCount) {
    for (int passes : kPassCounts) {
        SCOPED_TRACE(std::to_string(passes) + " passes");
        Twin t = tank([](SimState& s) {
            // Junk in the copies, which the passes must overwrite.
            Random stirring(8);
            stir(s, stirring, 3);
            std::swap(s.vx, s.vxtemp);
            std::swap(s.vy, s.vytemp);
            stir(s, stirring, 3);
        });
        compare(t, passes);
        if (HasFatalFailure()) return;
    }
}

// Values that overflow, are infinite or are NaN, on the wall, in a corner and
// inside: one sweep raises what the single passes raise, whichever pass
// raises it first.
TEST_P(FusedRelaxation, SameFloatingPointErrors) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The impulse v at (i, j) after one plain pass, scaled by v: the second
    // pass gathers it back up, and its sums reach 2.5 v where the first
    // pass's reach 2 v. So 8e307 overflows in the second pass only, 7e307
    // never.
    const auto spread = [](SimState& s, int i, int j, double v) {
        s.vx[i][j] = v / 2;
        if (i > 1) s.vx[i - 1][j] = v / 4;
        if (i < s.Mv) s.vx[i + 1][j] = v / 4;
        if (j > 1) s.vx[i][j - 1] = -v / 4;
        if (j < s.Nv) s.vx[i][j + 1] = -v / 4;
        for (int di : {-1, 1})
            for (int dj : {-1, 1}) {
                if (i + di < 1 || i + di > s.Mv || j + dj < 1 || j + dj > s.Nv) continue;
                s.vx[i + di][j + dj] = v / 8;
                s.vy[i + di][j + dj] = di == dj ? v / 8 : -v / 8;
            }
    };
    const Sweep size = std::get<0>(GetParam());
    const int midI = (size.Mv + 1) / 2, midJ = (size.Nv + 1) / 2;
    const struct {
        const char* what;
        int i, j;
        double value;
        bool spread;
        int raisesFirstIn;  // the first single pass that raises, 0 for none
    } cases[] = {
        {"overflow in the second pass inside", midI, midJ, 8e307, true, 2},
        {"overflow in the second pass next to the last column", size.Mv - 1, midJ, 8e307, true, 2},
        {"overflow in the second pass by the bottom right corner", size.Mv - 1, size.Nv - 1, 8e307,
         true, 2},
        {"just no overflow", midI, midJ, 7e307, true, 0},
        {"overflow in the first pass", 1, size.Nv, 1e308, false, 1},
        {"infinity", midI, 1, -inf, false, 1},
        // A quiet NaN flows on through the arithmetic without raising a flag;
        // without the machine's flags the first pass finds it in its result.
        {"NaN", size.Mv, midJ, nan, false, machineFloatingPointFlags ? 0 : 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.spread && (size.Mv < 3 || size.Nv < 3)) continue;  // too small to spread
        Twin t = tank([&](SimState& s) {
            Random stirring(9);
            stir(s, stirring, 1e-3);
            if (c.spread)
                spread(s, c.i, c.j, c.value);
            else
                s.vy[c.i][c.j] = c.value;
        });
        t.nanIsNan = true;
        t.expectClean = false;

        // The case raises first where it says.
        ASSERT_EQ(firstRaising(t.plain), c.raisesFirstIn);

        for (int passes : kPassCounts) {
            SCOPED_TRACE(std::to_string(passes) + " passes");
            Twin each = t;
            compare(each, passes);
            if (HasFatalFailure()) return;
        }
    }
}

// The shipped grid, one and two columns, fewer rows than a vector (in one
// column and across several), rows that are not a whole number of vectors,
// one vector of rows, fewer columns than passes, and columns so tall that a
// sweep makes fewer passes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FusedRelaxation,
    ::testing::Combine(::testing::Values(Sweep{128, 74}, Sweep{127, 73}, Sweep{1, 1}, Sweep{5, 1},
                                         Sweep{1, 20}, Sweep{2, 9}, Sweep{3, 3}, Sweep{6, 5},
                                         Sweep{9, 13}, Sweep{21, 8}, Sweep{33, 16}, Sweep{14, 31},
                                         Sweep{11, 301}),
                       ::testing::ValuesIn(availableTargets())),
    sizeTargetParamName<Sweep>);

// A velocity of +1, -1 and 0 whose sums gather towards one cell pass after
// pass: the signs of an impulse in the middle cell after 21 passes. The
// largest sum of a pass grows, every other pass, up to the twentieth, so a
// scale of it makes its first overflow come in the pass asked for.
SimState gathering(const Sweep& size) {
    SimState s;
    Random random(0);
    initState(s, random, Layout{size.Mv * 10, size.Nv * 10, 0});
    s.vx[(size.Mv + 1) / 2][(size.Nv + 1) / 2] = 1;
    for (int pass = 0; pass < 21; ++pass) reference::removedivergence(s, false);
    for (Grid* g : {&s.vx, &s.vy})
        for (int i = 1; i <= s.Mv; ++i)
            for (int j = 1; j <= s.Nv; ++j) {
                const double v = (*g)[i][j];
                (*g)[i][j] = v > 0 ? 1 : v < 0 ? -1 : 0;
            }
    return s;
}

// `pattern` scaled so that its first error comes in pass `pass`, found by
// halving the range of scales (in ratio) between one that raises later or
// never and one that raises sooner.
std::optional<SimState> raisingIn(const SimState& pattern, int pass) {
    double never = 1e300, sooner = std::numeric_limits<double>::max();
    for (int step = 0; step < 60; ++step) {
        const double scale = std::sqrt(never) * std::sqrt(sooner);
        SimState s = pattern;
        for (Grid* g : {&s.vx, &s.vy})
            for (std::size_t k = 0; k < g->size(); ++k) g->data()[k] *= scale;
        const int first = firstRaising(s);
        if (first == pass) return s;
        (first == 0 || first > pass ? never : sooner) = scale;
    }
    return std::nullopt;
}

// A frame's twenty plain passes with an error planted in one of them: the
// relaxation stops after that pass with the fields it left and the message it
// raised, exactly as a frame of separate passes does.
class RelaxationFault : public PinnedTarget<std::tuple<Sweep, std::int64_t>> {};

TEST_P(RelaxationFault, StopsAfterThePassThatRaises) {
    const SimState pattern = gathering(std::get<0>(GetParam()));
    // The first pass, one inside the first sweep, the first of a second sweep
    // on tall grids, the last.
    for (int pass : {1, 10, 12, 20}) {
        SCOPED_TRACE("error first in pass " + std::to_string(pass));
        const std::optional<SimState> start = raisingIn(pattern, pass);
        ASSERT_TRUE(start) << "no scale raises first in this pass";

        SimState separate = *start;
        std::string separateMessage;
        for (int n = 0; n < 20 && separateMessage.empty(); ++n) {
            clearFloatingPointFlags();
            reference::removedivergence(separate, false);
            try {
                throwIfFloatingPointError("removedivergence");
            } catch (const FloatingPointError& e) {
                separateMessage = e.what();
            }
        }

        Random random(0);
        Simulation sim(random);
        static_cast<SimState&>(sim) = *start;
        std::string message;
        try {
            sim.relaxPlain(20);
        } catch (const FloatingPointError& e) {
            message = e.what();
        }
        EXPECT_EQ(separateMessage, "Floating point overflow in removedivergence");
        EXPECT_EQ(message, separateMessage);
        EXPECT_TRUE(sameState(separate, sim, true));
        EXPECT_EQ(raisedFloatingPointErrors(), 0) << "the error was left flagged";
    }
}

// The shipped grid; a grid of fewer cells; one so tall that the twenty passes
// take two sweeps.
INSTANTIATE_TEST_SUITE_P(Sizes, RelaxationFault,
                         ::testing::Combine(::testing::Values(Sweep{128, 74}, Sweep{40, 30},
                                                              Sweep{11, 301}),
                                            ::testing::ValuesIn(availableTargets())),
                         sizeTargetParamName<Sweep>);

}  // namespace
}  // namespace tsim::test
