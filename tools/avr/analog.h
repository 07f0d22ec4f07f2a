#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

// The analog input of the emulated board: the reading the real chip gives for
// a voltage, and the voltage to hand simavr so that it gives that reading.

namespace tsim::avr {

// The converter's reference, AVcc on the board.
inline constexpr std::uint32_t referenceMillivolts = 5000;
inline constexpr double referenceVolts = referenceMillivolts / 1000.0;
inline constexpr int adcTop = 1023;

// What the ATmega328P's 10-bit converter reads for `volts` on its input:
// volts x 1024 / reference, rounded down, within 0..1023.
inline int adcReading(double volts) {
    const double code = std::floor(volts * 1024 / referenceVolts);
    return code < 0 ? 0 : code > adcTop ? adcTop : static_cast<int>(code);
}

// The millivolts to give simavr for a reading. simavr 1.6 converts with
// millivolts x 1023 / reference, rounded down, where the chip has 1024: the
// smallest millivolt count that reaches the reading gives exactly it.
inline constexpr std::uint32_t simavrMillivolts(int reading) {
    return (static_cast<std::uint32_t>(reading) * referenceMillivolts + adcTop - 1) / adcTop;
}

// A voltage the board's input takes: a number from 0 to 5 volts.
inline bool parseVolts(const char* text, double& volts) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0 && v <= referenceVolts)) return false;
    volts = v;
    return true;
}

}  // namespace tsim::avr
