#include <gtest/gtest.h>

#include "fixtures.h"

namespace tsim::test {
namespace {

class Divergence : public ::testing::Test {
protected:
    Tank t{cells(7, 6)};
    Simulation& s = t.sim;
};

TEST_F(Divergence, ZeroFieldStaysZero) {
    for (bool diffuse : {false, true}) {
        s.diff = 1 / 6.0;
        s.removedivergence(diffuse);
        for (std::size_t n = 0; n < s.vx.size(); ++n) {
            ASSERT_EQ(s.vx.data()[n], 0.0);
            ASSERT_EQ(s.vy.data()[n], 0.0);
        }
    }
}

TEST_F(Divergence, SingleImpulseSpreadsWithAndWithoutViscosity) {
    const double S = 8.0;
    for (double d : {0.0, 0.05, 1 / 6.0}) {
        for (bool diffuse : {false, true}) {
            if (d == 0 && diffuse) continue;
            Tank fresh{cells(7, 6)};
            Simulation& f = fresh.sim;
            f.diff = d;
            f.vx[3][3] = S;
            f.removedivergence(diffuse);
            const double v = diffuse ? d * S : 0;
            Grid ex(7, 6), ey(7, 6);
            ex[3][3] = S / 2 - 4 * v;
            ex[2][3] = ex[4][3] = S / 4 + v;
            ex[3][2] = ex[3][4] = -S / 4 + v;
            ex[2][2] = ex[4][2] = ex[2][4] = ex[4][4] = S / 8;
            ey[2][2] = ey[4][4] = S / 8;
            ey[4][2] = ey[2][4] = -S / 8;
            for (int i = 0; i <= 7; ++i)
                for (int j = 0; j <= 6; ++j) {
                    ASSERT_DOUBLE_EQ(f.vx[i][j], ex[i][j]) << i << "," << j << " d=" << d;
                    ASSERT_DOUBLE_EQ(f.vy[i][j], ey[i][j]) << i << "," << j << " d=" << d;
                }
            // The copies hold the field the pass started from.
            EXPECT_EQ(f.vxtemp[3][3], S);
            EXPECT_EQ(f.vxtemp[2][3], 0);
        }
    }
}

TEST_F(Divergence, UniformFlowMeetsClosedWalls) {
    fill(s.vx, 1);
    s.removedivergence(false);
    for (int i = 1; i <= 7; ++i)
        for (int j = 1; j <= 6; ++j) {
            const bool edgeColumn = i == 1 || i == 7, edgeRow = j == 1 || j == 6;
            double x = 1, y = 0;
            if (edgeColumn && edgeRow) {
                x = 5.0 / 8;
                y = (i == 1) == (j == 1) ? 1.0 / 8 : -1.0 / 8;  // + at top-left and bottom-right
            } else if (edgeColumn) {
                x = 0.5;
            }
            EXPECT_EQ(s.vx[i][j], x) << i << "," << j;
            EXPECT_EQ(s.vy[i][j], y) << i << "," << j;
        }
}

TEST_F(Divergence, ViscosityOfZeroEqualsThePlainPass) {
    Random r(5);
    for (int i = 1; i <= 7; ++i)
        for (int j = 1; j <= 6; ++j) {
            s.vx[i][j] = r.uniform() - 0.5;
            s.vy[i][j] = r.uniform() - 0.5;
        }
    Grid x0 = s.vx, y0 = s.vy;
    s.diff = 0;
    s.removedivergence(true);
    Grid x1 = s.vx, y1 = s.vy;
    s.vx = x0;
    s.vy = y0;
    s.removedivergence(false);
    EXPECT_EQ(s.vx, x1);
    EXPECT_EQ(s.vy, y1);
    EXPECT_EQ(s.vxtemp, x0);
    EXPECT_EQ(s.vytemp, y0);
}

TEST_F(Divergence, RowAndColumnZeroHaveNoEffectAndStay) {
    Random r(6);
    for (int i = 1; i <= 7; ++i)
        for (int j = 1; j <= 6; ++j) s.vx[i][j] = r.uniform();
    s.removedivergence(true);
    const Grid clean = s.vx;

    Tank poisoned{cells(7, 6)};
    Simulation& p = poisoned.sim;
    Random again(6);
    for (int i = 1; i <= 7; ++i)
        for (int j = 1; j <= 6; ++j) p.vx[i][j] = again.uniform();
    for (Grid* g : {&p.vx, &p.vy, &p.vxtemp, &p.vytemp}) {
        for (int i = 0; i <= 7; ++i) (*g)[i][0] = 99;
        for (int j = 0; j <= 6; ++j) (*g)[0][j] = 99;
    }
    p.removedivergence(true);
    for (int i = 1; i <= 7; ++i)
        for (int j = 1; j <= 6; ++j) ASSERT_EQ(p.vx[i][j], clean[i][j]);
    for (Grid* g : {&p.vx, &p.vy, &p.vxtemp, &p.vytemp}) {
        for (int i = 0; i <= 7; ++i) EXPECT_EQ((*g)[i][0], 99);
        for (int j = 0; j <= 6; ++j) EXPECT_EQ((*g)[0][j], 99);
    }
}

TEST(DivergenceEmpty, EmptyGridChangesNothing) {
    Tank t(cells(0, 3));
    t.sim.removedivergence(true);
    EXPECT_EQ(t.sim.vx.columns(), 1);
}

}  // namespace
}  // namespace tsim::test
