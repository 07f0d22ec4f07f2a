#pragma once

#include <bit>
#include <cstdint>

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

// One opaque pixel of a bitmap, 32 bits.
using Pixel = std::uint32_t;

// How a pixel holds its colour: the order of whoever shows the bitmap, so that
// it takes the pixels as they are.
enum class PixelOrder {
    // The word 0xffRRGGBB: the desktop's window images (QImage::Format_RGB32).
    argbWord,
    // The bytes red, green, blue, 255 in memory: a canvas's ImageData
    // (QImage::Format_RGBX8888).
    rgbaBytes,
};

// The opaque pixel of a packed colour.
constexpr Pixel toPixel(PackedColor c, PixelOrder order) {
    const PackedColor r = c & 0xffu, g = c >> 8 & 0xffu, b = c >> 16 & 0xffu;
    if (order == PixelOrder::argbWord) return 0xff000000u | r << 16 | g << 8 | b;
    if constexpr (std::endian::native == std::endian::little)
        return 0xff000000u | b << 16 | g << 8 | r;
    else
        return r << 24 | g << 16 | b << 8 | 0xffu;
}

// The packed colour of a pixel (its opacity left out).
constexpr PackedColor toPackedColor(Pixel p, PixelOrder order) {
    if (order == PixelOrder::argbWord) return packedColor(p >> 16 & 0xff, p >> 8 & 0xff, p & 0xff);
    if constexpr (std::endian::native == std::endian::little)
        return p & 0xffffffu;
    else
        return packedColor(p >> 24, p >> 16 & 0xff, p >> 8 & 0xff);
}

}  // namespace tsim
