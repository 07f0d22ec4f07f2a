#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/boardcommon/boardtool.h"

// The emulator's command line: its own options beside the ones every board
// program takes, and its help.

namespace tsim::avr {

struct Options : tools::CommonOptions {
    std::string firmware;  // empty: the build's own
    std::string bootloader;
    bool blank = false;
    double volts = 2.5;
    bool checkSleep = false;
    std::vector<std::uint8_t> noise;  // on the line after each reset
    long corruptByte = -1;            // stored wrong after each write of its page; -1: none
    bool noReset = false;             // opening the device does not reset the chip
};

// The ATmega328P's flash, in bytes.
inline constexpr unsigned long flashBytes = 0x8000;

// Takes one of the emulator's own options, with its value from `args`.
bool takeOption(std::string_view option, tools::Arguments& args, Options& o);

// Why these options do not go together; empty when they do.
std::string conflict(const Options& o);

// The help, before and after the shared options' lines.
extern const char* const usageHead;
extern const char* const usageTail;

}  // namespace tsim::avr
