#pragma once

extern "C" {
#include <sim_avr.h>
}

#include "tools/boardcommon/boardline.h"

// Reset on open, as on a Uno or Nano: DTR, through a capacitor, resets the
// chip (EXTRF) whenever a program opens the port.

namespace tsim::avr {

class ResetOnOpen {
public:
    ResetOnOpen(avr_t* avr, const tools::BoardLine& line) : avr_(avr), line_(line) {}

    enum class Change { none, opened, closed };
    // Whether a program has opened or closed the port since the last look.
    // After an open the chip must not run on before `reset`.
    Change watch();
    bool resetDue() const { return due_; }

    // Resets the chip for the open and says so.
    void reset();

private:
    avr_t* const avr_;
    const tools::BoardLine& line_;
    bool wasOpen_ = false;
    bool due_ = false;  // a reset for an open is due
};

}  // namespace tsim::avr
