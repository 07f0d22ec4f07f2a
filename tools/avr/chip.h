#pragma once

#include <cstdint>

extern "C" {
#include <sim_avr.h>
#include <sim_io.h>
}

// The emulated ATmega328P itself, and the base of the board's parts that
// simavr must tell of the chip's resets, as it tells its own I/O modules.

namespace tsim::avr {

inline constexpr std::uint32_t frequency = 16000000;

// The chip: made by name, at the board's clock and supply, and given back to
// simavr when it goes.
class Chip {
public:
    Chip() = default;
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Makes an ATmega328P; false when simavr cannot.
    bool make();
    // Runs it at the board's clock, on the board's supply (which a program
    // loaded since may have named otherwise).
    void power();
    avr_t* avr() const { return avr_; }

private:
    avr_t* avr_ = nullptr;
};

// A part of the board that sits on the chip as an I/O module of its own:
// registered first, it hears every reset before simavr's modules do, and
// every ioctl before them. It takes itself off the chip when it goes, so it
// must go before the chip.
class ChipModule {
public:
    ChipModule(const ChipModule&) = delete;
    ChipModule& operator=(const ChipModule&) = delete;

protected:
    ChipModule(avr_t* avr, const char* kind);
    ~ChipModule();

    // The chip has reset (the watchdog, a program opening the port, ...).
    virtual void chipReset() {}
    // An ioctl for the chip's modules: -1 leaves it to them.
    virtual int ioctl(std::uint32_t, void*) { return -1; }

    avr_t* const avr_;

private:
    struct Hook {
        avr_io_t io{};  // first, as simavr sees it
        ChipModule* owner = nullptr;
    };
    static void onReset(avr_io_t* io);
    static int onIoctl(avr_io_t* io, std::uint32_t ctl, void* param);
    Hook hook_;
};

}  // namespace tsim::avr
