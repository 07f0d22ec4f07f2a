#pragma once

extern "C" {
#include <sim_avr.h>
}

#include "tools/boardcommon/boardline.h"

// The chip's external resets (EXTRF): the board's reset button, and reset on
// open, as on a Uno or Nano, where DTR resets the chip through a capacitor
// whenever a program opens the port; or, on a board that misses it, no reset
// on open.

namespace tsim::avr {

class ResetOnOpen {
public:
    // `watch`: the port's opening and closing are watched, on a board with a
    // bootloader; `resets`: an open resets the chip (false: the reset is
    // missed).
    ResetOnOpen(avr_t* avr, const tools::BoardLine& line, bool watch, bool resets)
        : avr_(avr), line_(line), watch_(watch), resets_(resets) {}

    enum class Change { none, opened, closed };
    // Whether a program has opened or closed the port since the last look.
    // After an open that resets, the chip must not run on before `reset`.
    Change watch();

    // The reset button is pressed: the chip resets at the next `reset`.
    void press() { due_ = due_ == Cause::none ? Cause::button : due_; }

    // Whether a reset is due, for an open or the button; `reset` does it and
    // says so.
    bool resetDue() const { return due_ != Cause::none; }
    bool resetIsForOpen() const { return due_ == Cause::open; }
    void reset();

private:
    enum class Cause { none, open, button };
    avr_t* const avr_;
    const tools::BoardLine& line_;
    const bool watch_, resets_;
    bool wasOpen_ = false;
    Cause due_ = Cause::none;
};

}  // namespace tsim::avr
