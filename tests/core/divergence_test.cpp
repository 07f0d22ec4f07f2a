/*
 * Checks one pass of removedivergence against results worked out by hand: a zero field, a single
 * impulse, a uniform flow against the walls, and random fields. A case builds its own tank, writes
 * velocities into the simulation, runs the pass and reads the result back from the same grids. The
 * pass also leaves its starting field in vxtemp and vytemp, which some cases compare too. Row 0
 * and column 0 lie outside the computed cells, which run from 1 to Mv and 1 to Nv.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "targets.h"

namespace tsim::test {
namespace {

struct Cells {
    int Mv, Nv;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// when a case fails.
void PrintTo(const Cells& c, std::ostream* os) { *os << c.Mv << " x " << c.Nv << " cells"; }

// The hand-computed cases on a grid smaller than one vector block and on
// grids that reach every vector path (whole blocks, a last block overlapping
// the one before), for each instruction set.
class Divergence : public PinnedTarget<std::tuple<Cells, std::int64_t>> {
protected:
    int Mv() const { return std::get<0>(GetParam()).Mv; }
    int Nv() const { return std::get<0>(GetParam()).Nv; }
    Layout layout() const { return cells(Mv(), Nv()); }
};

TEST_P(Divergence, ZeroFieldStaysZero) {
    Tank t{layout()};
    Simulation& s = t.sim;
    for (bool diffuse : {false, true}) {
        s.diff = 1 / 6.0;
        s.removedivergence(diffuse);
        // Walks the raw storage, so row 0 and column 0 are checked along with the computed cells.
        for (std::size_t n = 0; n < s.vx.size(); ++n) {
            ASSERT_EQ(s.vx.data()[n], 0.0);
            ASSERT_EQ(s.vy.data()[n], 0.0);
        }
    }
}

TEST_P(Divergence, SingleImpulseSpreadsWithAndWithoutViscosity) {
    const double S = 8.0;
    // Inside, next to the walls, and on and next to the first and last rows of
    // the vector blocks of every width.
    std::vector<std::pair<int, int>> at;
    for (int i : {2, 3, Mv() / 2, Mv() - 1})
        for (int j : {2, 3, 4, 5, 8, 9, 16, 17, Nv() / 2, Nv() - 8, Nv() - 7, Nv() - 1})
            if (i >= 2 && i <= Mv() - 1 && j >= 2 && j <= Nv() - 1) at.emplace_back(i, j);
    for (auto [I, J] : at)
        for (double d : {0.0, 0.05, 1 / 6.0}) {
            for (bool diffuse : {false, true}) {
                // ViscosityOfZeroEqualsThePlainPass covers this pair.
                if (d == 0 && diffuse) continue;
                SCOPED_TRACE("impulse at " + std::to_string(I) + "," + std::to_string(J)
                             + " d=" + std::to_string(d) + (diffuse ? " diffusing" : ""));
                Tank fresh{layout()};
                Simulation& f = fresh.sim;
                f.diff = d;
                f.vx[I][J] = S;
                f.removedivergence(diffuse);
                // The plain pass must ignore diff, so v is 0 there even when d is not. Diffusing
                // with d = 1/6 gives v = 4/3: the centre becomes 4 - 16/3 = -4/3 and the
                // neighbours in i become 2 + 4/3 = 10/3. The viscous terms cancel in the sum, and
                // the vx values still add up to S.
                const double v = diffuse ? d * S : 0;
                Grid ex(Mv(), Nv()), ey(Mv(), Nv());
                ex[I][J] = S / 2 - 4 * v;
                ex[I - 1][J] = ex[I + 1][J] = S / 4 + v;
                ex[I][J - 1] = ex[I][J + 1] = -S / 4 + v;
                ex[I - 1][J - 1] = ex[I + 1][J - 1] = ex[I - 1][J + 1] = ex[I + 1][J + 1] = S / 8;
                ey[I - 1][J - 1] = ey[I + 1][J + 1] = S / 8;
                ey[I + 1][J - 1] = ey[I - 1][J + 1] = -S / 8;
                for (int i = 0; i <= Mv(); ++i)
                    for (int j = 0; j <= Nv(); ++j) {
                        // Allows a few units in the last place, since 1/6 has no exact double.
                        // Starting at 0 also shows that nothing spills into row 0 or column 0.
                        ASSERT_DOUBLE_EQ(f.vx[i][j], ex[i][j]) << i << "," << j;
                        ASSERT_DOUBLE_EQ(f.vy[i][j], ey[i][j]) << i << "," << j;
                    }
                // The copies hold the field the pass started from.
                EXPECT_EQ(f.vxtemp[I][J], S);
                // By now vx holds S / 4 + v in this cell, so a copy taken after the update would
                // fail here.
                EXPECT_EQ(f.vxtemp[I - 1][J], 0);
            }
        }
}

TEST_P(Divergence, UniformFlowMeetsClosedWalls) {
    Tank t{layout()};
    Simulation& s = t.sim;
    fill(s.vx, 1);
    s.removedivergence(false);
    for (int i = 1; i <= Mv(); ++i)
        for (int j = 1; j <= Nv(); ++j) {
            // The expected values are the impulse pattern summed over the neighbours that exist.
            // Inside, 1/2 + 2/4 - 2/4 + 4/8 = 1; in an edge column, 1/2 + 1/4 - 2/4 + 2/8 = 1/2;
            // in a corner, 1/2 + 1/4 - 1/4 + 1/8 = 5/8. An edge row loses one -1/4 and two 1/8,
            // which leaves 1.
            const bool edgeColumn = i == 1 || i == Mv(), edgeRow = j == 1 || j == Nv();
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

TEST_P(Divergence, ViscosityOfZeroEqualsThePlainPass) {
    Tank t{layout()};
    Simulation& s = t.sim;
    Random r(5);
    for (int i = 1; i <= Mv(); ++i)
        for (int j = 1; j <= Nv(); ++j) {
            s.vx[i][j] = r.uniform() - 0.5;
            s.vy[i][j] = r.uniform() - 0.5;
        }
    // The pass overwrites vx and vy, so the start is saved to give the second run the same input
    // and to check the copies at the end.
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

TEST_P(Divergence, RowAndColumnZeroHaveNoEffectAndStay) {
    Tank t{layout()};
    Simulation& s = t.sim;
    Random r(6);
    for (int i = 1; i <= Mv(); ++i)
        for (int j = 1; j <= Nv(); ++j) s.vx[i][j] = r.uniform();
    s.removedivergence(true);
    const Grid clean = s.vx;

    Tank poisoned{layout()};
    Simulation& p = poisoned.sim;
    // The same seed and loop order repeat the first tank's field exactly, so the 99s are the only
    // difference between the two.
    Random again(6);
    for (int i = 1; i <= Mv(); ++i)
        for (int j = 1; j <= Nv(); ++j) p.vx[i][j] = again.uniform();
    for (Grid* g : {&p.vx, &p.vy, &p.vxtemp, &p.vytemp}) {
        for (int i = 0; i <= Mv(); ++i) (*g)[i][0] = 99;
        for (int j = 0; j <= Nv(); ++j) (*g)[0][j] = 99;
    }
    p.removedivergence(true);
    for (int i = 1; i <= Mv(); ++i)
        for (int j = 1; j <= Nv(); ++j) ASSERT_EQ(p.vx[i][j], clean[i][j]);
    for (Grid* g : {&p.vx, &p.vy, &p.vxtemp, &p.vytemp}) {
        for (int i = 0; i <= Mv(); ++i) EXPECT_EQ((*g)[i][0], 99);
        for (int j = 0; j <= Nv(); ++j) EXPECT_EQ((*g)[0][j], 99);
    }
}

// 7 x 6: fewer rows than a vector; 40 x 37: rows not a whole number of vectors
// of any width; 128 x 74: the shipped grid.
INSTANTIATE_TEST_SUITE_P(Sizes, Divergence,
                         ::testing::Combine(::testing::Values(Cells{7, 6}, Cells{40, 37},
                                                              Cells{128, 74}),
                                            ::testing::ValuesIn(availableTargets())),
                         sizeTargetParamName<Cells>);

TEST(DivergenceEmpty, EmptyGridChangesNothing) {
    // With Mv = 0 only the unused column 0 exists, hence one column after the pass.
    Tank t(cells(0, 3));
    t.sim.removedivergence(true);
    EXPECT_EQ(t.sim.vx.columns(), 1);
}

}  // namespace
}  // namespace tsim::test
