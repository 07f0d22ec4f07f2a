#pragma once

#include "render/bitmap.h"
#include "solver/state.h"

namespace tsim {

// The size of the off-screen picture: the paint area's width and 23 rows more
// than its height.
constexpr int bitmapWidth = 1283;
constexpr int bitmapHeight = 768;

// A tracer whose speed measure reaches the real number 3.8 is not drawn.
constexpr double speedCutOff = 3.8;

// The streak colour for v = Trunc(speed measure * 230): black to red over
// 0..255, red to yellow up to 510, yellow to white up to 766, then white.
PackedColor rampColor(int v);

// Throws FloatingPointError: an invalid operation in `where`.
[[noreturn]] void throwInvalidOperation(const char* where);

// Round to the nearest integer, halves to the even neighbour. A value with no
// 32-bit result (too large, infinite, not a number) is an invalid operation.
inline int roundToInt(double x, const char* where) {
    // Halfway cases lie within the range, so testing before rounding is exact.
    if (!(x >= -2147483648.5 && x < 2147483647.5)) throwInvalidOperation(where);
    // Adding and removing 1.5 * 2^52 leaves x rounded in the default rounding
    // mode, to nearest with halves to even (|x| is far below 2^51 here). The
    // build never lets the compiler reassociate floating-point sums.
    constexpr double shift = 6755399441055744.0;
    return static_cast<int>((x + shift) - shift);
}

// Trunc: towards zero. A value with no 32-bit result is an invalid operation.
inline int truncToInt(double x, const char* where) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) throwInvalidOperation(where);
    return static_cast<int>(x);
}

// Draw the frame of `s` into `bitmap`: black background, the heater strip's
// 26 discs filled by temperature, every tracer slower than the cut-off as a
// streak through its four positions, and the two jet discs on top. The pen and
// brush the drawing leaves on the bitmap carry into the next frame: the pen has
// the colour of the last streak drawn (red when none was), the brush is blue.
void redraw(const SimState& s, Bitmap& bitmap);

}  // namespace tsim
