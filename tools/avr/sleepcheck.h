#pragma once

#include <cstdint>

extern "C" {
#include <sim_avr.h>
}

#include "tools/avr/program.h"

// The check at each SLEEP instruction that the firmware has no received byte
// waiting and no poll owed, read from its own variables.

namespace tsim::avr {

class SleepCheck {
public:
    // Finds the firmware's variables in `program`, which must be its ELF
    // file, and watches the chip's sleeps from now on; false, with the
    // reason on standard error, when it cannot.
    bool start(avr_t* avr, const Program& program);

    // How many times the firmware slept with work left.
    long long badSleeps() const { return badSleeps_; }

private:
    static void onSleep(avr_t* avr, avr_cycle_count_t howLong);
    void sleeping(avr_cycle_count_t howLong);

    avr_t* avr_ = nullptr;
    std::uint16_t rxHead_ = 0, rxTail_ = 0, pollPending_ = 0, txNext_ = 0, txEnd_ = 0;
    avr_cycle_count_t goesOn_ = 0;  // the cycle at which a sleep would go on
    long long badSleeps_ = 0;
};

}  // namespace tsim::avr
