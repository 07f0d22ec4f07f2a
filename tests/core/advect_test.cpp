#include <gtest/gtest.h>

#include "fixtures.h"
#include "solver/solver.h"

namespace tsim::test {
namespace {

// A 6 x 5 tank whose velocity components are distinct per cell.
class Advect : public ::testing::Test {
protected:
    Tank t{cells(6, 5)};
    Simulation& s = t.sim;
    Grid oldx{6, 5}, oldy{6, 5};
    void SetUp() override {
        for (int i = 1; i <= 6; ++i)
            for (int j = 1; j <= 5; ++j) {
                oldx[i][j] = 0.01 * (10 * i + j);
                oldy[i][j] = -0.02 * (10 * i + j);
            }
    }
    // Set the velocity to the distinct values, except that one cell moves by (u, v).
    void moving(int i, int j, double u, double v) {
        s.vx = oldx;
        s.vy = oldy;
        s.vx[i][j] = oldx[i][j] = u;
        s.vy[i][j] = oldy[i][j] = v;
    }
};

TEST_F(Advect, ZeroFieldStaysZero) {
    s.advectflow();
    for (std::size_t n = 0; n < s.vx.size(); ++n) {
        ASSERT_EQ(s.vx.data()[n], 0.0);
        ASSERT_EQ(s.vy.data()[n], 0.0);
    }
}

TEST_F(Advect, UniformFieldStaysAndCopiesHoldTheOldField) {
    fill(s.vx, 0.3);
    fill(s.vy, -0.7);
    s.advectflow();
    for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 5; ++j) {
            ASSERT_DOUBLE_EQ(s.vx[i][j], 0.3);
            ASSERT_DOUBLE_EQ(s.vy[i][j], -0.7);
            ASSERT_EQ(s.vxtemp[i][j], 0.3);
            ASSERT_EQ(s.vytemp[i][j], -0.7);
        }
}

TEST_F(Advect, CellMovingByWholeOrHalfCellTakesUpstreamValues) {
    const struct {
        int i, j;
        double u, v, expectX, expectY;  // expected new vx/vy of the cell (i, j)
    } cases[] = {
        {3, 2, 0, 0, 0, 0},                                          // at rest: keeps its own
        {3, 2, 1, 0, 0.01 * 22, -0.02 * 22},                         // left neighbour
        {3, 2, 0, -1, 0.01 * 33, -0.02 * 33},                        // lower neighbour
        {3, 2, 0.5, 0, (0.5 + 0.01 * 22) / 2, (0 - 0.02 * 22) / 2},  // half a cell: the mean
        {1, 2, 0.5, 0, 0.5, 0},                                      // column 1: x = 0.5 clamps
        {1, 4, 3, 0, 3, 0},                                          // x = -2: column 1 only
        {6, 3, -0.5, 0, -0.5, 0},                                    // x = Mv + 0.5: column Mv only
    };
    for (const auto& c : cases) {
        moving(c.i, c.j, c.u, c.v);
        s.advectflow();
        EXPECT_DOUBLE_EQ(s.vx[c.i][c.j], c.expectX)
            << c.i << "," << c.j << " moving " << c.u << "," << c.v;
        EXPECT_DOUBLE_EQ(s.vy[c.i][c.j], c.expectY) << c.i << "," << c.j;
    }
}

TEST_F(Advect, BacktraceLeavingOnTheLeftBlendsColumnOneBetweenRows) {
    moving(1, 3, 3, 0.5);  // backtraces to (-2, 2.5)
    s.advectflow();
    EXPECT_DOUBLE_EQ(s.vx[1][3], 0.5 * oldx[1][2] + 0.5 * oldx[1][3]);
    EXPECT_DOUBLE_EQ(s.vy[1][3], 0.5 * oldy[1][2] + 0.5 * oldy[1][3]);
}

TEST_F(Advect, RowAndColumnZeroAreNeitherReadNorWritten) {
    moving(2, 2, 5, 5);  // backtraces to (-3, -3)
    for (int i = 0; i <= 6; ++i) s.vx[i][0] = s.vy[i][0] = 1e300;
    for (int j = 0; j <= 5; ++j) s.vx[0][j] = s.vy[0][j] = 1e300;
    s.advectflow();
    EXPECT_EQ(s.vx[2][2], oldx[1][1]);
    EXPECT_EQ(s.vy[2][2], oldy[1][1]);
    for (int i = 0; i <= 6; ++i) EXPECT_EQ(s.vx[i][0], 1e300);
    for (int j = 0; j <= 5; ++j) EXPECT_EQ(s.vy[0][j], 1e300);
    EXPECT_EQ(s.vxtemp[0][3], 0);
}

TEST(AdvectNarrow, OneColumnGridReadsColumnOne) {
    Tank t(cells(1, 4));
    Simulation& s = t.sim;
    for (int j = 1; j <= 4; ++j) {
        s.vx[1][j] = j;  // each cell backtraces far to the left
        s.vy[1][j] = 0;
    }
    s.advectflow();
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(s.vx[1][j], j);
}

}  // namespace
}  // namespace tsim::test
