#pragma once

#include "sim/quantities.h"

namespace tsim::reference {

// The quantities of a frame measured the plain way, one cell and one tracer
// at a time: every sum in sixteen lanes, the n-th value of a run (the rows
// 1..Nv of one column, or the tracers 1..markerN) added to lane n mod 16, the
// lanes summed in pairs, then pairs of pairs; the largest values are NaN
// where their sum is NaN, and a zero is +0.
void measure(const SimState& s, const FrameFacts& facts, QuantityRow& row);

}  // namespace tsim::reference
