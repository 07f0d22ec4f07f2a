#include "tools/avr/watchdog.h"

#include <cstdio>

extern "C" {
#include <avr_watchdog.h>
}

namespace tsim::avr {

namespace {

// The reset flag in MCUSR that the watchdog sets.
constexpr std::uint8_t wdrf = 1 << 3;
// The watchdog's control register, with the prescaler bits (WDP3..0) and the
// bits that switch it on (WDIE, WDE).
constexpr avr_io_addr_t wdtcsr = 0x60;
constexpr std::uint8_t prescaler = 0x27;
constexpr std::uint8_t on = 0x48;

}  // namespace

Watchdog::Watchdog(avr_t* avr) : ChipModule(avr, "tanksim-avr watchdog") {
    avr_register_io_write(avr_, wdtcsr, &Watchdog::onWrite, this);
}

// simavr 1.6 takes a new timeout for a watchdog that is already running but
// goes on with the old one: optiboot's 16 ms after a bad command would last
// its whole second. Start the new timeout as the chip does.
void Watchdog::onWrite(avr_t* avr, avr_io_addr_t addr, std::uint8_t, void* param) {
    auto* self = static_cast<Watchdog*>(param);
    const std::uint8_t now = avr->data[addr];
    if (((now ^ self->was_) & prescaler) && (now & on))
        avr_ioctl(avr, AVR_IOCTL_WATCHDOG_RESET, nullptr);
    self->was_ = now;
}

void Watchdog::chipReset() { was_ = avr_->data[wdtcsr]; }

void Watchdog::reportReset() const {
    if (avr_->data[avr_->reset_flags.wdrf.reg] & wdrf) {
        std::puts("reset (watchdog)");
        std::fflush(stdout);
    }
}

}  // namespace tsim::avr
