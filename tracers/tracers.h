#pragma once

#include "solver/fperror.h"
#include "solver/state.h"

namespace tsim {

class Random;

// Advance every tracer one frame: sample the velocity copies vxtemp/vytemp at
// its position, shift its three-step history, move it by the velocity plus a
// jitter of up to half a pixel per axis, record ln(1 + 10 * speed), and put it
// back at a random place inside the tank if it has left. Two draws per tracer
// (x, y) and two more per re-seeded tracer, in tracer order.
void movetracers(SimState& s, Random& random);

// What movetracers looks at when it ends (see checkWritten in fperror.h).
inline void checkTracersWritten(const SimState& s) {
    checkWritten(s.markerx, s.markery, s.markervel);
}

}  // namespace tsim
