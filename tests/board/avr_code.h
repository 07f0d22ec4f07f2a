#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/avr/intelhex.h"

// Small programs for the emulated chip, written in the tests as words of AVR
// machine code, and Intel HEX files to load or flash them.

namespace tsim::test {

// Words of code from address 0 on, as the flash holds them (low byte first).
inline avr::HexChunk avrCode(const std::vector<std::uint16_t>& words) {
    avr::HexChunk chunk{0, {}};
    for (std::uint16_t w : words) {
        chunk.bytes.push_back(static_cast<std::uint8_t>(w));
        chunk.bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return chunk;
}

// A few instructions of the ATmega328P.
constexpr std::uint16_t nop = 0x0000;
constexpr std::uint16_t rjmpHere = 0xCFFF;                      // rjmp .
constexpr std::uint16_t sbiDdrb5 = 0x9A25, sbiPortb5 = 0x9A2D;  // the lamp's pin, PB5

// Writes `chunks` as Intel HEX, 16 bytes a record.
inline void writeHex(const std::string& path, const std::vector<avr::HexChunk>& chunks) {
    std::ofstream out(path);
    auto record = [&out](std::vector<std::uint8_t> r) {
        unsigned sum = 0;
        for (std::uint8_t byte : r) sum += byte;
        r.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xff)));
        char digits[3];
        out << ':';
        for (std::uint8_t byte : r) {
            std::snprintf(digits, sizeof digits, "%02X", byte);
            out << digits;
        }
        out << '\n';
    };
    for (const avr::HexChunk& c : chunks)
        for (std::size_t k = 0; k < c.bytes.size(); k += 16) {
            const std::size_t n = std::min<std::size_t>(16, c.bytes.size() - k);
            const std::uint32_t a = c.address + static_cast<std::uint32_t>(k);
            std::vector<std::uint8_t> r = {static_cast<std::uint8_t>(n),
                                           static_cast<std::uint8_t>(a >> 8),
                                           static_cast<std::uint8_t>(a), 0};
            r.insert(r.end(), c.bytes.begin() + static_cast<long>(k),
                     c.bytes.begin() + static_cast<long>(k + n));
            record(r);
        }
    record({0, 0, 0, 1});
}

}  // namespace tsim::test
