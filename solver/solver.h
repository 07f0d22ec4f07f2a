#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "solver/fperror.h"
#include "solver/model.h"
#include "solver/state.h"

namespace tsim {

class Random;

// The fluid solver's stages, in the order a frame runs them. Each works in
// place on the fields of the state and allocates nothing.

// Carry the velocity field along itself by one frame (semi-Lagrangian): every
// cell takes the velocity found one frame upstream. Leaves the old velocity in
// vxtemp/vytemp.
void advectflow(SimState& s);

// Carry the temperature along the (freshly advected) velocity with a random
// offset of up to one cell per axis, let it fade, draw heat out of the three
// top rows and apply the heater strip. Draws two random numbers per cell,
// column by column, x before y. `heater` is asked at each strip cell.
void advect_temp(SimState& s, Random& random, const std::function<bool()>& heater);

// Impose the two jets on their cells and, while the heater is on, push fluid
// warmer than the tank's mean up and cooler fluid down.
void addforces(SimState& s, bool heaterOn);

// One relaxation pass: add half the gradient of the divergence of the field
// (and, when `diffuse`, diff times its Laplacian) to every cell at once.
// Afterwards vxtemp/vytemp hold the velocity the pass started from.
void removedivergence(SimState& s, bool diffuse);

// `passes` relaxation passes without viscosity, exactly as that many calls of
// removedivergence(s, false), each checked on its own as a frame checks its
// stages, but made together in one sweep over the grid: the same fields to the
// last bit. Afterwards vxtemp/vytemp hold the velocity the last pass started
// from. A pass that raises a division by zero, an overflow or an invalid
// operation is the last one made, and the errors it raised stay flagged (with
// those flagged before the call), as if the frame had stopped after it.
void relaxPlain(SimState& s, int passes);

// What each stage looks at when it ends (see checkWritten in fperror.h): the
// velocity after advectflow, addforces and each sweep of the relaxation; the
// temperature after advect_temp; the tank's mean temperature in addforces.
inline void checkVelocityWritten(const SimState& s) { checkWritten(s.vx, s.vy); }
inline void checkTemperatureWritten(const SimState& s) { checkWritten(s.temperature); }
inline void checkMeanWritten(const double& mean) { checkWritten(std::span(&mean, 1)); }

// The size of SimState::relaxColumns for a grid of Mv columns and Nv rows.
std::size_t relaxColumnsSize(int Mv, int Nv);

// The heater strip: the two bottom rows of the columns
// model::heaterFirstColumn(Mv) .. model::heaterLastColumn(Mv).
inline bool isHeaterCell(const SimState& s, int i, int j) {
    return j > s.Nv - model::heaterRows && j <= s.Nv && model::heaterFirstColumn(s.Mv) <= i
           && i <= model::heaterLastColumn(s.Mv);
}

}  // namespace tsim
