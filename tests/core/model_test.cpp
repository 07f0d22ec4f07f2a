#include <gtest/gtest.h>

#include "solver/controls.h"
#include "solver/model.h"
#include "solver/reading.h"
#include "solver/solver.h"

namespace tsim::test {
namespace {

// The mappings from the controls and the board to the parameters, at the
// values the window and the board produce.
TEST(Model, SliderPositionsGiveTheShippedParameters) {
    struct Case {
        int position;
        double viscosity, jetSpeed;
    };
    for (const Case c :
         {Case{0, 10 / 60.0, 40}, Case{3, 7 / 60.0, 28}, Case{9, 1 / 60.0, 4}, Case{10, 0, 0}}) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(model::viscosityAt(c.position), c.viscosity);
        EXPECT_EQ(model::jetSpeedAt(c.position), c.jetSpeed);
    }
    EXPECT_EQ(model::viscosityAt(model::viscosityStartPosition), 1 / 60.0);
}

TEST(Model, ReadingsGiveExactSpeeds) {
    struct Case {
        std::int64_t reading;
        double speed;
    };
    for (const Case c : {Case{0, 0}, Case{512, 20}, Case{1023, 39.9609375}, Case{1024, 40},
                         Case{2147483647, 2147483647.0 * 40 / 1024}}) {
        SCOPED_TRACE(c.reading);
        EXPECT_EQ(model::readingSpeed(c.reading), c.speed);
    }
}

// The strip is the thirteen columns around Mv div 2 in the two bottom rows,
// for odd and even grid widths alike.
TEST(Model, HeaterStripColumns) {
    struct Case {
        int Mv, first, last;
    };
    for (const Case c : {Case{128, 58, 70}, Case{127, 57, 69}}) {
        SCOPED_TRACE(c.Mv);
        EXPECT_EQ(model::heaterFirstColumn(c.Mv), c.first);
        EXPECT_EQ(model::heaterLastColumn(c.Mv), c.last);
        SimState s;
        s.Mv = c.Mv;
        s.Nv = 74;
        int cells = 0;
        for (int i = 1; i <= s.Mv; ++i)
            for (int j = 1; j <= s.Nv; ++j)
                if (isHeaterCell(s, i, j)) {
                    ++cells;
                    EXPECT_GE(i, c.first);
                    EXPECT_LE(i, c.last);
                    EXPECT_GE(j, 73);
                }
        EXPECT_EQ(cells, 26);
    }
}

}  // namespace
}  // namespace tsim::test
