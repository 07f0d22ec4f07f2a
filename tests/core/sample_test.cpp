#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "fixtures.h"
#include "solver/fperror.h"
#include "solver/sample.h"

namespace tsim::test {
namespace {

TEST(Floor32, FloorsTowardsMinusInfinity) {
    const struct {
        double x;
        int floor;
    } cases[] = {{-0.5, -1},
                 {0.0, 0},
                 {-0.0, 0},
                 {2.999, 2},
                 {-3.0, -3},
                 {-3.7, -4},
                 {1e9, 1000000000},
                 {-2147483648.0, -2147483647 - 1},
                 {2147483647.9, 2147483647}};
    for (const auto& c : cases) {
        clearFloatingPointFlags();
        EXPECT_EQ(floor32(c.x), c.floor) << c.x;
        EXPECT_FALSE((raisedFloatingPointErrors() & fpInvalid)) << c.x;
    }
}

TEST(Floor32, UnrepresentableFloorIsAnInvalidOperation) {
    for (double x : {2147483648.0, -2147483648.5, 1e300, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        clearFloatingPointFlags();
        const int i = floor32(x);
        EXPECT_TRUE((raisedFloatingPointErrors() & fpInvalid)) << x;
        // Still usable as an index after clamping.
        EXPECT_EQ(clampIndex(i, 5), 1);
        EXPECT_EQ(clampIndex(i + 1, 5), 1);
    }
    clearFloatingPointFlags();
}

class Sample : public ::testing::Test {
protected:
    Grid f{2, 2};
    void SetUp() override {
        f[1][1] = 1;
        f[2][1] = 3;
        f[1][2] = 5;
        f[2][2] = 7;
    }
};

TEST_F(Sample, BlendsAndClampsCorners) {
    const struct {
        double x, y, value;
    } cases[] = {
        {1.25, 1.5, 3.5},   // a = 1.5, b = 5.5
        {0.25, 1.5, 3.0},   // both column corners clamp to column 1
        {-3.7, -2.2, 1.0},  // every corner clamps to (1, 1)
        {2.0, 2.0, 7.0},    // at or beyond the last column/row the edge value continues
        {9.5, 1.0, 3.0},   {1.0, 1.0, 1.0},  // a cell centre returns that cell exactly
        {-0.5, 1.0, 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(sample(f, c.x, c.y, 2, 2), c.value) << c.x << "," << c.y;
}

TEST_F(Sample, WeightsComeFromTheUnclampedFloor) {
    const SamplePoint p = locate(-0.5, 2.5, 2, 2);
    EXPECT_EQ(p.ci0, 1);
    EXPECT_EQ(p.ci1, 1);
    EXPECT_EQ(p.wx0, 0.5);  // i0 = -1, i1 = 0
    EXPECT_EQ(p.wx1, 0.5);
    EXPECT_EQ(p.cj0, 2);
    EXPECT_EQ(p.cj1, 2);  // row 3 does not exist: clamps to 2
}

TEST_F(Sample, HighestFloorHasItsCornerAboveIn64Bits) {
    // In [2^31 - 1, 2^31) the floor is 2147483647 and the corner above it
    // 2^31: both clamp to the last column (row), and the weights 2^31 - x and
    // x - (2^31 - 1) are exact, so the sample is the edge value, blended with
    // itself, as anywhere past the edge. No flag is raised.
    const double top = 2147483647.0;
    const struct {
        double x, y, value, wx0, wy0;
        int ci0, ci1, cj0, cj1;
    } cases[] = {
        {top, 1.5, 5.0, 1.0, 0.5, 2, 2, 1, 2},        // the floor itself: column 2 alone
        {top + 0.5, 1.5, 5.0, 0.5, 0.5, 2, 2, 1, 2},  // halfway to 2^31
        {2147483647.75, 1.0, 3.0, 0.25, 1.0, 2, 2, 1, 2},
        {1.25, top + 0.5, 5.5, 0.75, 0.5, 1, 2, 2, 2},  // along y: row 2 alone
        {top + 0.5, top + 0.5, 7.0, 0.5, 0.5, 2, 2, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.x << ", " << c.y);
        clearFloatingPointFlags();
        const SamplePoint p = locate(c.x, c.y, 2, 2);
        EXPECT_EQ(sample(f, p), c.value);
        EXPECT_EQ(p.wx0, c.wx0);
        EXPECT_EQ(p.wx0 + p.wx1, 1.0);
        EXPECT_EQ(p.wy0, c.wy0);
        EXPECT_EQ(p.wy0 + p.wy1, 1.0);
        EXPECT_EQ((std::array{p.ci0, p.ci1, p.cj0, p.cj1}),
                  (std::array{c.ci0, c.ci1, c.cj0, c.cj1}));
        EXPECT_FALSE((raisedFloatingPointErrors() & (fpInvalid | fpOverflow)));
    }
}

TEST(SampleEdges, NeverReadsOutsideTheComputedCells) {
    // Poison row 0 and column 0; a grid of one column must read column 1 only.
    Grid g(1, 3);
    for (int j = 0; j <= 3; ++j) g[0][j] = 1e300;
    for (int i = 0; i <= 1; ++i) g[i][0] = 1e300;
    g[1][1] = 2;
    g[1][2] = 4;
    g[1][3] = 6;
    EXPECT_EQ(sample(g, -7.0, 1.5, 1, 3), 3.0);
    EXPECT_EQ(sample(g, 5.0, 2.5, 1, 3), 5.0);
    EXPECT_EQ(sample(g, 0.5, -9.0, 1, 3), 2.0);
    EXPECT_EQ(sample(g, 0.5, 99.0, 1, 3), 6.0);
}

}  // namespace
}  // namespace tsim::test
