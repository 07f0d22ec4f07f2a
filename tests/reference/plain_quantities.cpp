#include "tests/reference/plain_quantities.h"

#include <cmath>
#include <limits>

#include "solver/reading.h"

namespace tsim::reference {

namespace {

constexpr int lanes = 16;
const double nan = std::numeric_limits<double>::quiet_NaN();

double tree(const double* lane) {
    double level[lanes];
    for (int k = 0; k < lanes; ++k) level[k] = lane[k];
    for (int width = lanes / 2; width >= 1; width /= 2)
        for (int k = 0; k < width; ++k) level[k] = level[2 * k] + level[2 * k + 1];
    return level[0];
}

}  // namespace

void measure(const SimState& s, const FrameFacts& facts, QuantityRow& row) {
    row[columnIndex(Column::frame)] = static_cast<double>(facts.frame);
    row[columnIndex(Column::reading)] =
        facts.reading < 0 ? nan : static_cast<double>(facts.reading);
    row[columnIndex(Column::reading_vel1)] =
        facts.reading < 0 ? nan : model::readingSpeed(facts.reading);
    row[columnIndex(Column::vel1)] = s.vel1;
    row[columnIndex(Column::vel2)] = s.vel2;
    row[columnIndex(Column::diff)] = s.diff;
    row[columnIndex(Column::heater)] = facts.heater ? 1.0 : 0.0;
    row[columnIndex(Column::lamp)] = facts.lamp == -1 ? nan : facts.lamp;

    double temperature[lanes] = {}, energy[lanes] = {};
    double hottest = -std::numeric_limits<double>::infinity();
    double fastest2 = -std::numeric_limits<double>::infinity();
    for (int i = 1; i <= s.Mv; ++i)
        for (int j = 1; j <= s.Nv; ++j) {
            const int lane = (j - 1) % lanes;
            const double t = s.temperature[i][j];
            const double speed2 = s.vx[i][j] * s.vx[i][j] + s.vy[i][j] * s.vy[i][j];
            temperature[lane] += t;
            energy[lane] += speed2;
            if (t > hottest) hottest = t;
            if (speed2 > fastest2) fastest2 = speed2;
        }
    const bool cells = s.Mv > 0 && s.Nv > 0;
    const double temperatureSum = tree(temperature), energySum = tree(energy);
    row[columnIndex(Column::temp_mean)] = cells ? temperatureSum / (s.Mv * s.Nv) : nan;
    row[columnIndex(Column::temp_max)] =
        cells && !std::isnan(temperatureSum) ? (hottest == 0 ? 0.0 : hottest) : nan;
    row[columnIndex(Column::kinetic_energy)] = cells ? energySum : nan;
    row[columnIndex(Column::speed_max)] =
        cells && !std::isnan(energySum) ? std::sqrt(fastest2 == 0 ? 0.0 : fastest2) : nan;

    double speed[lanes] = {};
    for (int k = 1; k <= s.markerN; ++k) speed[(k - 1) % lanes] += s.markervel[k];
    row[columnIndex(Column::tracer_speed_mean)] = s.markerN > 0 ? tree(speed) / s.markerN : nan;
}

}  // namespace tsim::reference
