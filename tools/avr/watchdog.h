#pragma once

#include <cstdint>

#include "tools/avr/chip.h"

// The chip's watchdog as the ATmega328P runs it, where simavr 1.6 differs,
// and the report of the resets it causes.

namespace tsim::avr {

class Watchdog final : public ChipModule {
public:
    explicit Watchdog(avr_t* avr);

    // After a reset, once every module has reset: prints "reset (watchdog)"
    // when the watchdog caused it.
    void reportReset() const;

protected:
    void chipReset() override;

private:
    static void onWrite(avr_t* avr, avr_io_addr_t addr, std::uint8_t, void* param);

    std::uint8_t was_ = 0;  // WDTCSR after the last write
};

}  // namespace tsim::avr
