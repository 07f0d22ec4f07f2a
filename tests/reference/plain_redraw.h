#pragma once

#include "render/bitmap.h"
#include "solver/state.h"

// The frame's picture drawn tracer by tracer through the bitmap's public
// drawing calls, with every value converted and checked on its own, exactly as
// the picture was drawn before its tracers were batched.
namespace tsim::reference {

void redraw(const SimState& s, Bitmap& bitmap);

}  // namespace tsim::reference
