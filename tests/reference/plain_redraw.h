#pragma once

#include "render/bitmap.h"
#include "solver/state.h"

// The frame's picture drawn tracer by tracer through the bitmap's public
// drawing calls, with every value converted and checked on its own and the
// conversions and the colour ramp written here from the model, not taken from
// the drawing they check.
namespace tsim::reference {

void redraw(const SimState& s, Bitmap& bitmap);

}  // namespace tsim::reference
