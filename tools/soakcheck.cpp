/*
 * Scans a simulation state without changing it and gathers its extremes along with a message for
 * the first broken rule. The six grids are walked in table order, then the tracers. Each test is
 * skipped once a problem is recorded, so the earliest message survives while the scan runs on and
 * the extremes still cover the whole grid.
 */
#include "tools/soakcheck.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "solver/model.h"

namespace tsim {

namespace {
std::string where(const char* field, int i, int j, double value) {
    std::ostringstream out;
    out << field << "[" << i << "][" << j << "] = " << value;
    return out.str();
}
}  // namespace

Health checkHealth(const SimState& s, double speedLimit) {
    Health h;
    // Seeded from a real cell, since starting at 0 would hide a minimum above 0.
    h.minTemperature = s.Mv > 0 && s.Nv > 0 ? s.temperature[1][1] : 0;
    const struct {
        const char* name;
        const Grid* grid;
    } grids[] = {{"vx", &s.vx},
                 {"vy", &s.vy},
                 {"vxtemp", &s.vxtemp},
                 {"vytemp", &s.vytemp},
                 {"temperature", &s.temperature},
                 {"temp_temp", &s.temp_temp}};
    for (const auto& [name, grid] : grids) {
        const Grid& g = *grid;
        for (int i = 0; i <= s.Mv; ++i)
            for (int j = 0; j <= s.Nv; ++j) {
                const double value = g[i][j];
                // A NaN here is reported too, because NaN != 0 is true.
                if (i == 0 || j == 0) {
                    if (value != 0 && h.problem.empty())
                        h.problem = "unused cell written: " + where(name, i, j, value);
                    continue;
                }
                if (!std::isfinite(value) && h.problem.empty())
                    h.problem = "not finite: " + where(name, i, j, value);
                // Comparing addresses picks the field; the temporary copies get only the two
                // checks above.
                if (grid == &s.temperature) {
                    h.maxTemperature = std::max(h.maxTemperature, value);
                    h.minTemperature = std::min(h.minTemperature, value);
                    if (!(value >= 0 && value <= model::heaterTemperature) && h.problem.empty())
                        h.problem =
                            "temperature out of 0 to the heater's: " + where(name, i, j, value);
                } else if (grid == &s.vx || grid == &s.vy) {
                    // A NaN leaves the maximum as it was, because std::max keeps its first
                    // argument when the comparison is false.
                    h.maxSpeed = std::max(h.maxSpeed, std::fabs(value));
                    if (!(std::fabs(value) <= speedLimit) && h.problem.empty())
                        h.problem = "velocity beyond limit: " + where(name, i, j, value);
                }
            }
    }
    for (int k = 1; k <= s.markerN; ++k) {
        const double x = s.markerx[k], y = s.markery[k];
        // These are the bounds beyond which movetracers re-seeds. The negated form also catches a
        // NaN position, which fails every comparison.
        if (!(x >= 0 && x <= s.M - 2 && y >= 0 && y <= s.N - 1) && h.problem.empty()) {
            std::ostringstream out;
            out << "tracer " << k << " outside the tank at (" << x << ", " << y << ")";
            h.problem = out.str();
        }
        if (!std::isfinite(s.markervel[k]) && h.problem.empty())
            h.problem = "tracer " + std::to_string(k) + " has a speed measure that is not finite";
    }
    return h;
}

}  // namespace tsim
