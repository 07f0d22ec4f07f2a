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

// One opaque pixel of a bitmap, 32 bits. Every machine the program runs on
// (x86-64, arm64, WebAssembly) keeps the low byte of a word first in memory.
using Pixel = std::uint32_t;
static_assert(std::endian::native == std::endian::little, "pixels are laid out little-endian");

// How a pixel holds its colour: the order of whoever shows the bitmap, so that
// it takes the pixels as they are.
enum class PixelOrder {
    // The word 0xffRRGGBB: the desktop's window images (QImage::Format_RGB32).
    argbWord,
    // The bytes red, green, blue, 255 in memory: a canvas's ImageData
    // (QImage::Format_RGBX8888).
    rgbaBytes,
};

// The opaque pixel of a packed colour. The words swap red and blue, the bytes
// keep them where they are; chosen by masks, not a branch, as the drawing
// converts a colour per streak.
constexpr Pixel toPixel(PackedColor c, PixelOrder order) {
    const Pixel swapped = order == PixelOrder::argbWord ? 0xffu : 0u;
    const Pixel kept = order == PixelOrder::argbWord ? 0xff00u : 0xffffffu;
    return 0xff000000u | (c & swapped) << 16 | (c & kept) | (c >> 16 & swapped);
}

// The packed colour of a pixel (its opacity left out).
constexpr PackedColor toPackedColor(Pixel p, PixelOrder order) {
    return toPixel(p, order) & 0xffffffu;  // swapping red and blue undoes itself
}

}  // namespace tsim
