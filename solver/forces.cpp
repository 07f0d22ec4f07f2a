#include <cmath>

#include "solver/fperror.h"
#include "solver/sample.h"
#include "solver/solver.h"

namespace tsim {

namespace {
// Set one jet's cell, if its position lies far enough inside the paint area.
void applyJet(SimState& s, int px, int py, double vxJet) {
    const int margin = model::jetMargin;
    if (!(px > margin && px < s.M - margin && py > margin && py < s.N - margin)) return;
    const int c = floor32(static_cast<double>(px) / s.decim + 0.5);
    const int r = floor32(static_cast<double>(py) / s.decim + 1);
    s.vx[c][r] = vxJet;
    s.vy[c][r] = 0;
}
}  // namespace

void addforces(SimState& s, bool heaterOn) {
    applyJet(s, s.inposx, s.inposy, model::jetVelocityFactor * s.vel1);
    applyJet(s, s.inposx2, s.inposy2, -model::jetVelocityFactor * s.vel2);

    const int Mv = s.Mv, Nv = s.Nv;
    // Where the program keeps its own flags, the x velocity, which nothing
    // below changes, is looked at beside the sum, whose additions wait for
    // each other: column 0 first, then row 0 and the cells of each column.
    NonFiniteScan velocityX;
    if constexpr (!machineFloatingPointFlags)
        for (int j = 0; j <= Nv; ++j) velocityX.add(s.vx[0][j]);
    double sum = 0;
    for (int i = 1; i <= Mv; ++i) {
        if constexpr (!machineFloatingPointFlags) velocityX.add(s.vx[i][0]);
        for (int j = 1; j <= Nv; ++j) {
            sum += s.temperature[i][j];
            if constexpr (!machineFloatingPointFlags) velocityX.add(s.vx[i][j]);
        }
    }
    const double mean = sum / (Mv * Nv);
    // The mean is computed even when nothing uses it.
    checkMeanWritten(mean);

    if (heaterOn) {
        for (int i = 1; i <= Mv; ++i)
            for (int j = 1; j <= Nv; ++j)
                s.vy[i][j] = s.vy[i][j] - (s.temperature[i][j] - mean) * model::buoyancy;
    }
    // What checkVelocityWritten looks at.
    if constexpr (!machineFloatingPointFlags) {
        if (velocityX.found()) flagNonFinite(s.vx.data(), s.vx.size());
        flagNonFinite(s.vy.data(), s.vy.size());
    }
}

}  // namespace tsim
