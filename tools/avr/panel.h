#pragma once

extern "C" {
#include <sim_avr.h>
#include <sim_irq.h>
}

#include "tools/boardcommon/boardtool.h"

// The board's lamp and knob: the lamp on PB5 (pin 13), reported whenever it
// changes with the count of replies the chip has sent, and the potentiometer
// that sets the voltage on A1.

namespace tsim::avr {

class Panel {
public:
    explicit Panel(avr_t* avr);

    // Turns the knob to `volts` (0 to 5).
    void setVolts(double volts);

    // What the board prints of itself; the serial line counts the replies in.
    tools::Report& report() { return report_; }

private:
    static void onLamp(avr_irq_t*, std::uint32_t value, void* param);

    avr_irq_t* analog_ = nullptr;
    tools::Report report_{"replies", true};  // the lamp pin is low at reset
};

}  // namespace tsim::avr
