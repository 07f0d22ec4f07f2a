#pragma once

#include <functional>

#include "solver/state.h"

namespace tsim {
class Random;
}

// The stages written the plain way, cell by cell with every wall test inside
// the loop, exactly as they were before the solver and the tracers were tuned
// for speed. The equivalence tests run these next to the real stages and demand
// bit-identical fields, tracers and random sequences. (The forces stage was
// never tuned; the plain frame uses the real one.)
namespace tsim::reference {

void advectflow(SimState& s);
void advect_temp(SimState& s, Random& random, const std::function<bool()>& heater);
void removedivergence(SimState& s, bool diffuse);
// `passes` plain passes, each checked on its own for a division by zero, an
// overflow or an invalid operation, as a frame checks its stages: the pass that
// raises one is the last, and what it raised stays flagged.
void relaxPlain(SimState& s, int passes);
void movetracers(SimState& s, Random& random);

// One frame of the solver and the tracers in the frame's order.
void advance(SimState& s, Random& random, bool heater);

}  // namespace tsim::reference
