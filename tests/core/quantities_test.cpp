// The quantities of a frame by hand on a small tank, the link's facts and
// what stands in a column that has no value, and a run whose state is the
// same to the bit whether every frame is measured or none.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "fixtures.h"
#include "sim/quantities.h"
#include "solver/reading.h"

namespace tsim::test {
namespace {

double at(const QuantityRow& row, Column c) { return row[columnIndex(c)]; }

TEST(Quantities, ColumnsHaveOneKeyEachAndTheirOrder) {
    std::set<std::string_view> keys;
    for (const Quantity& q : quantities) {
        EXPECT_FALSE(q.name.empty()) << q.key;
        EXPECT_FALSE(q.unit.empty()) << q.key;
        keys.insert(q.key);
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(quantityCount));
    EXPECT_EQ(quantities[columnIndex(Column::frame)].key, "frame");
    EXPECT_EQ(quantities[columnIndex(Column::reading_vel1)].key, "reading_vel1");
    EXPECT_EQ(quantities[columnIndex(Column::lamp)].key, "lamp");
    EXPECT_EQ(quantities[columnIndex(Column::tracer_speed_mean)].key, "tracer_speed_mean");
}

// A tank of 3 x 2 computed cells and four tracers with values whose sums are
// exact. Column 0 and row 0 hold large values, which must not count.
TEST(Quantities, ByHandOnASmallTank) {
    Tank tank(cells(3, 2, 4));
    SimState& s = tank.sim;
    for (Grid* g : {&s.vx, &s.vy, &s.temperature}) {
        for (int j = 0; j <= 2; ++j) (*g)[0][j] = 1000;
        for (int i = 0; i <= 3; ++i) (*g)[i][0] = 1000;
    }
    // Temperatures -1, 2, 0.5, 4, -3, 1.5: sum 4, mean 4/6, largest 4.
    const double t[3][2] = {{-1, 2}, {0.5, 4}, {-3, 1.5}};
    // Velocities: speeds 5 (3, 4), 1, 0, 2, 0.5, 13 (-5, 12): squares 25, 1,
    // 0, 4, 0.25, 169, sum 199.25, largest speed 13.
    const double u[3][2] = {{3, 1}, {0, 0}, {0.5, -5}};
    const double v[3][2] = {{4, 0}, {0, -2}, {0, 12}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 2; ++j) {
            s.temperature[i][j] = t[i - 1][j - 1];
            s.vx[i][j] = u[i - 1][j - 1];
            s.vy[i][j] = v[i - 1][j - 1];
        }
    s.markervel[0] = 1000;  // never a tracer
    s.markervel[1] = 0.5;
    s.markervel[2] = 1.5;
    s.markervel[3] = 2;
    s.markervel[4] = 0;
    s.vel1 = 12;
    s.vel2 = 36;
    s.diff = 0.125;

    QuantityRow row{};
    measure(s, {.frame = 3, .heater = true, .reading = 256, .lamp = 1}, row);
    EXPECT_EQ(at(row, Column::frame), 3);
    EXPECT_EQ(at(row, Column::reading), 256);
    EXPECT_EQ(at(row, Column::reading_vel1), 10);  // 256 * 40 / 1024
    EXPECT_EQ(at(row, Column::vel1), 12);
    EXPECT_EQ(at(row, Column::vel2), 36);
    EXPECT_EQ(at(row, Column::diff), 0.125);
    EXPECT_EQ(at(row, Column::heater), 1);
    EXPECT_EQ(at(row, Column::lamp), 1);
    EXPECT_EQ(at(row, Column::temp_mean), 4.0 / 6);
    EXPECT_EQ(at(row, Column::temp_max), 4);
    EXPECT_EQ(at(row, Column::kinetic_energy), 199.25);
    EXPECT_EQ(at(row, Column::speed_max), 13);
    EXPECT_EQ(at(row, Column::tracer_speed_mean), 1);
}

TEST(Quantities, TheLinkFactsAndTheirEmptyValues) {
    Tank tank(cells(2, 2, 1));
    const double nan = std::nan("");
    const struct {
        std::int64_t reading;
        int lamp;
        bool heater;
        double reading_, vel1, lamp_, heater_;
    } cases[] = {
        {-1, -1, false, nan, nan, nan, 0},  // before the first reading, before any lamp command
        {0, 0, true, 0, 0, 0, 1},
        {1023, 1, false, 1023, model::readingSpeed(1023), 1, 0},
        {512, 0, false, 512, 20, 0, 0},
    };
    for (const auto& c : cases) {
        QuantityRow row{};
        measure(tank.sim, {.frame = 1, .heater = c.heater, .reading = c.reading, .lamp = c.lamp},
                row);
        const std::string at_ = "reading " + std::to_string(c.reading);
        auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
        EXPECT_TRUE(same(c.reading_, at(row, Column::reading))) << at_;
        EXPECT_TRUE(same(c.vel1, at(row, Column::reading_vel1))) << at_;
        EXPECT_TRUE(same(c.lamp_, at(row, Column::lamp))) << at_;
        EXPECT_EQ(at(row, Column::heater), c.heater_) << at_;
    }
}

TEST(Quantities, ATankWithoutTracersHasNoTracerSpeed) {
    Tank tank(cells(4, 3, 0));
    QuantityRow row{};
    measure(tank.sim, {}, row);
    EXPECT_TRUE(std::isnan(at(row, Column::tracer_speed_mean)));
    EXPECT_EQ(at(row, Column::temp_mean), 0);
}

TEST(Quantities, ANotANumberInTheCellsLeavesTheirValuesEmpty) {
    Tank tank(cells(4, 3, 2));
    tank.sim.temperature[2][3] = std::nan("");
    tank.sim.vx[4][1] = std::nan("");
    QuantityRow row{};
    measure(tank.sim, {}, row);
    for (Column c :
         {Column::temp_mean, Column::temp_max, Column::kinetic_energy, Column::speed_max})
        EXPECT_TRUE(std::isnan(at(row, c))) << quantities[columnIndex(c)].key;
    EXPECT_EQ(at(row, Column::tracer_speed_mean), 0);
}

// Two runs of one seed, one measured after every frame: every field and the
// generator end the same.
TEST(Quantities, MeasuringChangesNothing) {
    Tank measured({}, 99), plain({}, 99);
    for (Tank* t : {&measured, &plain}) {
        t->sim.vel1 = 40;
        t->sim.vel2 = 24;
        t->heater = true;
    }
    QuantityRow row{};
    for (int frame = 1; frame <= 30; ++frame) {
        measured.sim.advance();
        measure(measured.sim, {.frame = frame, .heater = true}, row);
        plain.sim.advance();
    }
    const SimState& a = measured.sim;
    const SimState& b = plain.sim;
    auto same = [](const auto& x, const auto& y) {
        return x.size() == y.size()
               && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
    };
    for (Grid SimState::*g : {&SimState::vx, &SimState::vy, &SimState::vxtemp, &SimState::vytemp,
                              &SimState::temperature, &SimState::temp_temp})
        EXPECT_TRUE(same(a.*g, b.*g));
    for (TracerArray SimState::*t :
         {&SimState::markerx, &SimState::markery, &SimState::markerxold, &SimState::markeryold,
          &SimState::markerxold2, &SimState::markeryold2, &SimState::markerxold3,
          &SimState::markeryold3, &SimState::markervel})
        EXPECT_TRUE(same(a.*t, b.*t));
    EXPECT_EQ(measured.random.draws(), plain.random.draws());
    EXPECT_EQ(measured.random.uniform(), plain.random.uniform());
    EXPECT_EQ(measured.heaterReads, plain.heaterReads);
    EXPECT_GT(at(row, Column::kinetic_energy), 0);
}

}  // namespace
}  // namespace tsim::test
