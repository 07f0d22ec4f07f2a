// The Intel HEX reader the emulator loads bootloaders and programs with:
// every record type a valid file may hold, and the files it must refuse.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/avr/intelhex.h"

namespace tsim {
namespace {

// A record with its count, address, type and checksum worked out.
std::string record(std::uint16_t address, std::uint8_t type, std::vector<std::uint8_t> data = {}) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address & 0xff), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    for (std::uint8_t b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}
const std::string endOfFile = record(0, 1);

std::string lines(const std::vector<std::string>& records) {
    std::string text;
    for (const std::string& r : records) text += r + "\r\n";
    return text;
}

// The bytes an image gives, by address.
std::map<std::uint32_t, std::uint8_t> bytesOf(const avr::HexImage& image) {
    std::map<std::uint32_t, std::uint8_t> bytes;
    for (const avr::HexChunk& c : image.chunks)
        for (std::size_t k = 0; k < c.bytes.size(); ++k) bytes[c.address + k] = c.bytes[k];
    return bytes;
}

// Each record type, 00 to 05, in a file that shows what it does.
TEST(IntelHex, ReadsEveryRecordType) {
    struct Case {
        const char* type;
        std::vector<std::string> records;
        std::map<std::uint32_t, std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"00 data",
         {record(0x0100, 0, {1, 2, 3}), endOfFile},
         {{0x100, 1}, {0x101, 2}, {0x102, 3}}},
        {"01 end of file alone", {endOfFile}, {}},
        // segment 0x0123: the base is 0x1230
        {"02 extended segment address",
         {record(0x0002, 0, {7}), record(0, 2, {0x01, 0x23}), record(0x0002, 0, {9}), endOfFile},
         {{0x0002, 7}, {0x1232, 9}}},
        {"03 start segment address",
         {record(0, 0, {1}), record(0, 3, {0x12, 0x34, 0x56, 0x78}), record(1, 0, {2}), endOfFile},
         {{0, 1}, {1, 2}}},
        // linear 0x0001: the base is 0x10000
        {"04 extended linear address",
         {record(0, 4, {0x00, 0x01}), record(0x0002, 0, {9}), record(0, 4, {0x00, 0x00}),
          record(0x0003, 0, {8}), endOfFile},
         {{0x10002, 9}, {0x0003, 8}}},
        {"05 start linear address",
         {record(0, 0, {1}), record(0, 5, {0x00, 0x00, 0x7e, 0x00}), record(1, 0, {2}), endOfFile},
         {{0, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const avr::HexImage image = avr::readIntelHex(lines(c.records));
        EXPECT_EQ(image.error, "");
        EXPECT_EQ(bytesOf(image), c.bytes);
    }
}

// Runs of bytes at consecutive addresses come as one chunk, in the file's
// order, and low and high bound them.
TEST(IntelHex, JoinsConsecutiveRecordsIntoChunks) {
    const avr::HexImage image = avr::readIntelHex(
        lines({record(0x10, 0, {1, 2}), record(0x12, 0, {3}), record(0x04, 0, {4}), endOfFile}));
    ASSERT_EQ(image.error, "");
    ASSERT_EQ(image.chunks.size(), 2u);
    EXPECT_EQ(image.chunks[0].address, 0x10u);
    EXPECT_EQ(image.chunks[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(image.chunks[1].address, 0x04u);
    EXPECT_EQ(image.low(), 0x04u);
    EXPECT_EQ(image.high(), 0x13u);
}

// A file that is not well formed is refused at its first bad record.
TEST(IntelHex, RefusesABadFileSayingWhere) {
    std::string badSum = record(0, 0, {1, 2});
    badSum.replace(badSum.size() - 2, 2, "00");
    struct Case {
        std::vector<std::string> records;
        const char* error;
    };
    const Case cases[] = {
        {{record(0, 0, {1}), badSum, endOfFile}, "line 2: bad checksum"},
        {{"0300000001", endOfFile}, "line 1: no ':' at the start"},
        {{":0300000001FC", endOfFile}, "line 1: the length does not match the byte count"},
        {{":00000001F", endOfFile}, "line 1: not a record"},
        {{record(0, 0, {1})}, "no end-of-file record"},
        {{endOfFile, record(0, 0, {1})}, "line 2: a record after the end-of-file record"},
        {{record(0, 1, {0}), endOfFile}, "line 1: an end-of-file record with data"},
        {{record(0, 6, {}), endOfFile}, "line 1: unknown record type 6"},
        {{record(0, 2, {0x10}), endOfFile}, "line 1: a segment address record of the wrong size"},
        {{record(0, 4, {0, 0, 1}), endOfFile}, "line 1: a linear address record of the wrong size"},
        {{record(0, 3, {0, 0}), endOfFile}, "line 1: a start address record of the wrong size"},
        {{record(0, 5, {0, 0, 0, 0, 0}), endOfFile},
         "line 1: a start address record of the wrong size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(avr::readIntelHex(lines(c.records)).error, c.error);
    }
}

}  // namespace
}  // namespace tsim
