#pragma once

#include <cstdint>

#include <QRgb>

namespace tsim {

// A colour held as an integer: the low eight bits are red, the next eight
// green, the next eight blue. Bits above those are ignored when drawing.
using PackedColor = std::uint32_t;

constexpr PackedColor packedColor(int red, int green, int blue) {
    return static_cast<PackedColor>(red) | static_cast<PackedColor>(green) << 8
           | static_cast<PackedColor>(blue) << 16;
}

constexpr PackedColor black = packedColor(0, 0, 0);
constexpr PackedColor white = packedColor(255, 255, 255);
constexpr PackedColor red = packedColor(255, 0, 0);
constexpr PackedColor blue = packedColor(0, 0, 255);

// The opaque image pixel of a packed colour.
constexpr QRgb toRgb(PackedColor c) {
    return 0xff000000u | (c & 0xffu) << 16 | (c & 0xff00u) | (c >> 16 & 0xffu);
}

}  // namespace tsim
