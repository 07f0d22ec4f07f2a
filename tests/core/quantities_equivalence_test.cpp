// The quantities measured with the vector unit against the plain measure in
// ../reference/, bit for bit, on every instruction set: tanks of odd sizes
// (runs shorter than one vector, whole runs of sixteen, a remainder), values
// of both signs, signed zeros, and fields holding a NaN or an infinity.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

#include "fixtures.h"
#include "sim/quantities.h"
#include "solver/random.h"
#include "solver/state.h"
#include "targets.h"
#include "tests/reference/plain_quantities.h"

namespace tsim::test {
namespace {

// Every column of `fast` has the bits of `plain`'s.
::testing::AssertionResult sameRow(const QuantityRow& plain, const QuantityRow& fast) {
    for (int c = 0; c < quantityCount; ++c)
        if (bitsOf(plain[c]) != bitsOf(fast[c]))
            return ::testing::AssertionFailure()
                   << quantities[c].key << ": plain " << plain[c] << ", vector " << fast[c];
    return ::testing::AssertionSuccess();
}

// A tank of Mv x Nv cells and `tracers` tracers holding rough values: speeds
// and temperatures of both signs, one cell in ten a +0 or -0. The cells
// outside the computed range (column 0, row 0) hold values that would show
// if they were counted.
SimState stirred(int Mv, int Nv, int tracers, std::uint64_t seed) {
    Random r(seed);
    SimState s;
    Layout l;
    l.M = Mv * 10;
    l.N = Nv * 10;
    l.markerN = tracers;
    initState(s, r, l);
    for (Grid* g : {&s.vx, &s.vy, &s.temperature})
        for (int i = 0; i <= Mv; ++i)
            for (int j = 0; j <= Nv; ++j) {
                const double pick = r.uniform();
                const double value = pick < 0.05 ? 0.0 : pick < 0.1 ? -0.0 : 20 * r.uniform() - 10;
                (*g)[i][j] = i == 0 || j == 0 ? 1e6 : value;
            }
    for (int k = 1; k <= tracers; ++k) s.markervel[k] = 4 * r.uniform();
    s.vel1 = 12;
    s.vel2 = 40;
    s.diff = 1 / 60.0;
    return s;
}

struct Size {
    int Mv, Nv, tracers;
};

class QuantityEquivalence : public PinnedTarget<std::tuple<Size, std::int64_t>> {
protected:
    Size size() const { return std::get<0>(GetParam()); }

    void expectSame(const SimState& s, const std::string& what) {
        const FrameFacts facts{.frame = 7, .heater = true, .reading = 511, .lamp = 1};
        QuantityRow plain{}, fast{};
        reference::measure(s, facts, plain);
        measure(s, facts, fast);
        EXPECT_TRUE(sameRow(plain, fast)) << what;
    }
};

TEST_P(QuantityEquivalence, RoughValues) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        const SimState s = stirred(size().Mv, size().Nv, size().tracers, seed);
        expectSame(s, "seed " + std::to_string(seed));
    }
}

TEST_P(QuantityEquivalence, AllBelowZeroAndSignedZeros) {
    // The largest temperature is below zero: padding must not count as a
    // cell. All speeds zero, with signs mixed: the largest speed is +0.
    SimState s = stirred(size().Mv, size().Nv, size().tracers, 4);
    for (int i = 1; i <= s.Mv; ++i)
        for (int j = 1; j <= s.Nv; ++j) {
            s.temperature[i][j] = -1.0 - (i * 7 + j) % 5;
            s.vx[i][j] = (i + j) % 2 ? -0.0 : 0.0;
            s.vy[i][j] = (i + j) % 3 ? 0.0 : -0.0;
        }
    expectSame(s, "below zero");
    QuantityRow row{};
    measure(s, {}, row);
    EXPECT_LT(row[columnIndex(Column::temp_max)], 0.0);
    EXPECT_EQ(bitsOf(row[columnIndex(Column::speed_max)]), bitsOf(0.0));
}

TEST_P(QuantityEquivalence, NotANumberAndInfinity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int lastI = size().Mv, lastJ = size().Nv;
    const struct {
        const char* what;
        Grid SimState::*field;
        int i, j;
        double value;
    } cases[] = {
        {"a NaN temperature in the last cell", &SimState::temperature, lastI, lastJ, nan},
        {"an infinite temperature in the first cell", &SimState::temperature, 1, 1, inf},
        {"a NaN velocity", &SimState::vy, 1, lastJ, nan},
        {"an infinite velocity", &SimState::vx, lastI, 1, -inf},
    };
    for (const auto& c : cases) {
        SimState s = stirred(size().Mv, size().Nv, size().tracers, 5);
        (s.*c.field)[c.i][c.j] = c.value;
        expectSame(s, c.what);
    }
}

// Heights below one vector of doubles, of one and two runs of sixteen, with
// remainders; a single column; the shipped tank; no tracers, and a last
// tracer run shorter than sixteen.
INSTANTIATE_TEST_SUITE_P(
    Sizes, QuantityEquivalence,
    ::testing::Combine(::testing::Values(Size{1, 1, 1}, Size{3, 2, 5}, Size{5, 7, 17},
                                         Size{4, 15, 0}, Size{6, 16, 16}, Size{7, 17, 33},
                                         Size{2, 31, 100}, Size{9, 32, 15}, Size{1, 74, 12000},
                                         Size{128, 74, 12000}),
                       ::testing::ValuesIn(availableTargets())),
    [](const auto& info) {
        const Size& size = std::get<0>(info.param);
        return std::to_string(size.Mv) + "x" + std::to_string(size.Nv) + "_"
               + std::to_string(size.tracers) + "_" + targetName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace tsim::test
