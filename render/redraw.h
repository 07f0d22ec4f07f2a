#pragma once

#include "render/bitmap.h"
#include "render/streaks.h"
#include "solver/state.h"

namespace tsim {

// Fill `run` with the streaks of the `count` (at most StreakRun::kMost)
// tracers from `first` on, in order, leaving out those at or above the speed
// cut-off: every position rounded, every speed truncated to its colour ramp.
// False, with `run` undefined, when one of their values (drawn or not) has no
// 32-bit integer.
bool roundStreaks(const SimState& s, int first, int count, StreakRun& run);

// The steps of a frame around its tracers, in the order redraw makes them:
// the black background; the heater strip's discs, black outlines, filled by
// temperature; the two jet discs, blue, outlined in the pen's colour.
void drawBackground(Bitmap& bitmap);
void drawHeater(const SimState& s, Bitmap& bitmap);
void drawJets(const SimState& s, Bitmap& bitmap);

// Draw the frame of `s` into `bitmap`: black background, the heater strip's
// 26 discs filled by temperature, every tracer slower than the cut-off as a
// streak through its four positions, and the two jet discs on top. The pen and
// brush the drawing leaves on the bitmap carry into the next frame: the pen has
// the colour of the last streak drawn (red when none was), the brush is blue.
void redraw(const SimState& s, Bitmap& bitmap);

}  // namespace tsim
