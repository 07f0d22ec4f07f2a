#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Intel HEX, as bootloader images come: data records, the end-of-file record,
// and the address records (segment and linear). The start-address records
// (types 03 and 05) name where a program starts, which on the chip the fuses
// decide instead; they are checked and then ignored.

namespace tsim::avr {

// A run of bytes at consecutive addresses.
struct HexChunk {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct HexImage {
    std::vector<HexChunk> chunks;  // in the file's order
    std::string error;             // empty when the whole text was read
    // The lowest address that holds a byte, and one past the highest.
    std::uint32_t low() const;
    std::uint32_t high() const;
};

// Reads `text`; stops at the first bad record, saying which line and why.
HexImage readIntelHex(std::string_view text);

// The bytes that pairs of hex digits spell (upper or lower case), into `out`;
// false for an odd count or a character that is no hex digit.
bool hexBytes(std::string_view digits, std::vector<std::uint8_t>& out);

}  // namespace tsim::avr
