#include "tools/avr/bootflash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <sim_regbit.h>
}

#include "tools/avr/intelhex.h"
#include "tools/avr/program.h"

namespace tsim::avr {

namespace {

// The flash and the copies of it that stand for the program counter's
// wrapping round, and the field of jumps past them (as far as a relative call
// reaches).
constexpr std::uint32_t flashCopies = 3, jumpField = 4096;

}  // namespace

bool BootFlash::load(const std::string& path) {
    std::string text;
    if (!readFile(path, text)) {
        std::fprintf(stderr, "tanksim-avr: cannot read the bootloader %s\n", path.c_str());
        return false;
    }
    const HexImage image = readIntelHex(text);
    const std::uint32_t flashSize = avr_->flashend + 1;
    // The boot section the BOOTSZ fuses would choose: the smallest that
    // holds the image.
    std::uint32_t bootSize = 512;
    while (bootSize < 4096 && image.low() < flashSize - bootSize) bootSize *= 2;
    std::string error = image.error;
    if (error.empty() && (image.chunks.empty() || image.low() < flashSize - bootSize))
        error = "no image for a boot section of the last 4 KiB of the flash";
    if (!error.empty()) {
        std::fprintf(stderr, "tanksim-avr: the bootloader %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::size_t outside = 0;
    for (const HexChunk& chunk : image.chunks)
        for (std::size_t k = 0; k < chunk.bytes.size(); ++k) {
            const std::uint32_t address = chunk.address + static_cast<std::uint32_t>(k);
            if (address < flashSize) {
                avr_->flash[address] = chunk.bytes[k];
            } else {
                ++outside;
            }
        }
    // Debian's optiboot for the ATmega328P is built 20 bytes too long: no
    // programmer writes those, and the chip's program counter wraps round
    // from the last word to the first.
    if (outside > 0)
        std::fprintf(stderr,
                     "tanksim-avr: %zu byte(s) of the bootloader lie past the end of the "
                     "flash and are left out\n",
                     outside);
    // simavr stops at the end of the flash rather than wrap round: give it
    // copies of the flash above the first, so that a jump past the end lands
    // where it would on the chip. Two copies take a blank chip's run through
    // the flash and its bootloader round twice; past them, a field of JMP 0
    // takes it back to the start.
    auto* flash =
        static_cast<std::uint8_t*>(std::realloc(avr_->flash, flashCopies * flashSize + jumpField));
    if (!flash) return false;
    avr_->flash = flash;
    flashSize_ = flashSize;
    copyFlash();
    constexpr std::uint8_t jumpToStart[4] = {0x0c, 0x94, 0x00, 0x00};
    for (std::uint32_t k = 0; k < jumpField; k += sizeof jumpToStart)
        std::memcpy(flash + flashCopies * flashSize + k, jumpToStart, sizeof jumpToStart);
    avr_->flashend = flashCopies * flashSize + jumpField - 1;
    avr_->reset_pc = avr_->pc = flashSize - bootSize;
    bootStart_ = flashSize - bootSize;
    return lock();
}

// simavr 1.6 has no lock bits, so its SPM runs under a watch that puts back
// what it may not change: all of the boot section, and anything outside the
// page Z points into (simavr's page erase starts at Z itself). After each
// write the copies of the flash above its end are brought up to date.
bool BootFlash::lock() {
    for (avr_io_t* io = avr_->io_port; io; io = io->next)
        if (std::strcmp(io->kind, "flash") == 0) flash_ = reinterpret_cast<avr_flash_t*>(io);
    if (!flash_ || flash_->spm_pagesize == 0) {
        std::fputs("tanksim-avr: the chip has no self-programming\n", stderr);
        return false;
    }
    before_.resize(flashSize_);
    return true;
}

int BootFlash::ioctl(std::uint32_t ctl, void* param) {
    if (ctl != AVR_IOCTL_FLASH_SPM || !flash_) return -1;
    return selfProgram(param);
}

int BootFlash::selfProgram(void* param) {
    avr_io_t* const simavrFlash = &flash_->io;
    const bool pageWork =
        avr_regbit_get(avr_, flash_->selfprgen)
        && (avr_regbit_get(avr_, flash_->pgers) || avr_regbit_get(avr_, flash_->pgwrt));
    if (!pageWork) return simavrFlash->ioctl(simavrFlash, AVR_IOCTL_FLASH_SPM, param);
    const bool erase = avr_regbit_get(avr_, flash_->pgers);
    const std::uint32_t pageSize = flash_->spm_pagesize;
    const std::uint32_t z = static_cast<std::uint32_t>(avr_->data[R_ZH] << 8 | avr_->data[R_ZL]);
    const std::uint32_t page = z & ~(pageSize - 1) & (flashSize_ - 1);
    std::uint8_t* flash = avr_->flash;
    std::memcpy(before_.data(), flash, flashSize_);
    const int result = simavrFlash->ioctl(simavrFlash, AVR_IOCTL_FLASH_SPM, param);
    if (page >= bootStart_) {
        std::memcpy(flash, before_.data(), flashSize_);
        ++pagesRefused_;
    } else {
        std::memcpy(flash, before_.data(), page);
        std::memcpy(flash + page + pageSize, before_.data() + page + pageSize,
                    flashSize_ - page - pageSize);
        if (erase) {
            std::memset(flash + page, 0xff, pageSize);
        } else {
            ++pagesWritten_;
            if (corrupt_ >= 0 && page == (static_cast<std::uint32_t>(corrupt_) & ~(pageSize - 1))) {
                flash[corrupt_] ^= 0xff;
                ++corrupted_;
            }
        }
    }
    copyFlash();
    return result;
}

void BootFlash::copyFlash() {
    for (std::uint32_t k = 1; k < flashCopies; ++k)
        std::memcpy(avr_->flash + k * flashSize_, avr_->flash, flashSize_);
}

void BootFlash::report() {
    if (pagesWritten_ > 0) std::printf("flash written (%ld pages)\n", pagesWritten_);
    if (pagesRefused_ > 0)
        std::printf("boot section locked (%ld erases or writes refused)\n", pagesRefused_);
    if (corrupted_ > 0)
        std::printf("byte 0x%04lX stored wrong (%ld writes)\n", corrupt_, corrupted_);
    if (pagesWritten_ > 0 || pagesRefused_ > 0) std::fflush(stdout);
    pagesWritten_ = pagesRefused_ = corrupted_ = 0;
}

}  // namespace tsim::avr
