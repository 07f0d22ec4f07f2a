#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <avr_flash.h>
}

#include "tools/avr/chip.h"

// The flash behind a bootloader, as on a Uno or Nano: the bootloader's image
// in a boot section the BOOTRST fuse makes the reset vector, and the lock bits
// of those boards (0x0F), so that the boot section takes no page erase or
// write and the bootloader survives whatever is flashed.

namespace tsim::avr {

class BootFlash final : public ChipModule {
public:
    explicit BootFlash(avr_t* avr) : ChipModule(avr, "tanksim-avr boot flash") {}

    // Puts the bootloader's image (Intel HEX, at `path`) into the boot
    // section, starts the chip there and locks the section; false, with the
    // reason on standard error, when it cannot.
    bool load(const std::string& path);

    // From now on, after every write of the page that holds byte address
    // `address`, the byte there is stored inverted.
    void corrupt(std::uint32_t address) { corrupt_ = static_cast<long>(address); }

    // Prints what the bootloader did to the flash since the last report.
    void report();

protected:
    int ioctl(std::uint32_t ctl, void* param) override;

private:
    bool lock();
    int selfProgram(void* param);
    void copyFlash();

    std::uint32_t flashSize_ = 0;  // the flash's size, without the copies
    std::uint32_t bootStart_ = 0;  // where its boot section starts
    avr_flash_t* flash_ = nullptr;
    std::vector<std::uint8_t> before_;  // the flash before an SPM
    long pagesWritten_ = 0, pagesRefused_ = 0;
    long corrupt_ = -1;  // the byte stored wrong, or -1
    long corrupted_ = 0;
};

}  // namespace tsim::avr
