#include "tools/avr/intelhex.h"

#include <algorithm>

namespace tsim::avr {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool hexBytes(std::string_view digits, std::vector<std::uint8_t>& out) {
    if (digits.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t k = 0; k < digits.size(); k += 2) {
        const int hi = hexDigit(digits[k]), lo = hexDigit(digits[k + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

std::uint32_t HexImage::low() const {
    // UINT32_MAX marks that no byte has been found, so an image without bytes reports 0.
    std::uint32_t a = UINT32_MAX;
    for (const HexChunk& c : chunks)
        if (!c.bytes.empty()) a = std::min(a, c.address);
    return a == UINT32_MAX ? 0 : a;
}

std::uint32_t HexImage::high() const {
    std::uint32_t a = 0;
    for (const HexChunk& c : chunks)
        a = std::max(a, c.address + static_cast<std::uint32_t>(c.bytes.size()));
    return a;
}

HexImage readIntelHex(std::string_view text) {
    HexImage image;
    std::uint32_t base = 0;
    bool ended = false;
    std::vector<std::uint8_t> r;
    int lineNumber = 0;
    auto fail = [&](const std::string& why) {
        image.error = "line " + std::to_string(lineNumber) + ": " + why;
        return image;
    };
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (ended) return fail("a record after the end-of-file record");
        if (line.front() != ':') return fail("no ':' at the start");
        if (!hexBytes(line.substr(1), r) || r.size() < 5) return fail("not a record");
        const std::size_t count = r[0];
        if (r.size() != count + 5) return fail("the length does not match the byte count");
        std::uint8_t sum = 0;
        for (std::uint8_t b : r) sum = static_cast<std::uint8_t>(sum + b);
        if (sum != 0) return fail("bad checksum");
        const std::uint32_t offset = static_cast<std::uint32_t>(r[1] << 8 | r[2]);
        const std::uint8_t* data = r.data() + 4;
        switch (r[3]) {
            case 0x00: {  // data
                const std::uint32_t address = base + offset;
                if (!image.chunks.empty()) {
                    HexChunk& last = image.chunks.back();
                    if (last.address + last.bytes.size() == address) {
                        last.bytes.insert(last.bytes.end(), data, data + count);
                        break;
                    }
                }
                image.chunks.push_back({address, {data, data + count}});
                break;
            }
            case 0x01:  // end of file
                if (count != 0) return fail("an end-of-file record with data");
                ended = true;
                break;
            case 0x02:  // extended segment address: bits 4..19
                if (count != 2) return fail("a segment address record of the wrong size");
                base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 4;
                break;
            case 0x04:  // extended linear address: bits 16..31
                if (count != 2) return fail("a linear address record of the wrong size");
                base = static_cast<std::uint32_t>(data[0] << 8 | data[1]) << 16;
                break;
            case 0x03:  // start segment address (CS:IP)
            case 0x05:  // start linear address
                if (count != 4) return fail("a start address record of the wrong size");
                break;
            default: return fail("unknown record type " + std::to_string(r[3]));
        }
    }
    if (!ended) {
        image.error = "no end-of-file record";
    }
    return image;
}

}  // namespace tsim::avr
