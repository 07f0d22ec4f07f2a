#pragma once

#include <array>
#include <cstddef>

#include "render/bitmap.h"
#include "solver/model.h"
#include "solver/state.h"

namespace tsim {

// The size of the off-screen picture: the paint area's width and 23 rows more
// than its height.
constexpr int bitmapWidth = model::pictureWidth;
constexpr int bitmapHeight = model::pictureHeight;

// A tracer whose speed measure reaches the real number 3.8 is not drawn.
constexpr double speedCutOff = 3.8;
// A streak's colour is rampColor(Trunc(speed measure * speedToRamp)).
constexpr double speedToRamp = 230;

// The streak colour for v: black to red over 0..255, red to yellow up to 510,
// yellow to white up to 766, then white.
constexpr PackedColor rampColor(int v) {
    const auto u = static_cast<PackedColor>(v);
    const PackedColor low = v < 0 ? 0 : u;
    const PackedColor toYellow = (u - 255) * 256 + 255, toWhite = (u - 511) * 65536 + 65535;
    return v < 256 ? low : v < 511 ? toYellow : v < 767 ? toWhite : white;
}

// rampColor as a table, for loops over many tracers: rampColors[1 + v] for v
// clamped to -1..rampWhite, which changes no colour.
inline constexpr int rampWhite = 767;
inline constexpr auto rampColors = [] {
    std::array<PackedColor, rampWhite + 2> t{};
    for (int v = -1; v <= rampWhite; ++v) t[static_cast<std::size_t>(v + 1)] = rampColor(v);
    return t;
}();

// Throws FloatingPointError: an invalid operation in `where`.
[[noreturn]] void throwInvalidOperation(const char* where);

// The doubles that round (roundLow <= x < roundHigh) or truncate
// (truncLow < x < truncHigh) to a 32-bit integer. Halfway cases lie within
// the range, so testing before rounding is exact.
inline constexpr double roundLow = -2147483648.5, roundHigh = 2147483647.5;
inline constexpr double truncLow = -2147483649.0, truncHigh = 2147483648.0;

// Whether x rounds (fitsRound) or truncates (fitsTrunc) to a 32-bit integer:
// false when it is too large, infinite or not a number.
inline bool fitsRound(double x) { return x >= roundLow && x < roundHigh; }
inline bool fitsTrunc(double x) { return x > truncLow && x < truncHigh; }

// Adding and removing 1.5 * 2^52 leaves a double x with |x| far below 2^51
// rounded to an integer in the current rounding mode (by default the nearest,
// halves to the even neighbour). The build never lets the compiler
// reassociate floating-point sums.
inline constexpr double roundingShift = 6755399441055744.0;

// x rounded to the nearest integer, halves to the even neighbour, for an x
// that fitsRound.
inline int roundUnchecked(double x) {
    return static_cast<int>((x + roundingShift) - roundingShift);
}

// Round to the nearest integer, halves to the even neighbour. A value with no
// 32-bit result is an invalid operation.
inline int roundToInt(double x, const char* where) {
    if (!fitsRound(x)) throwInvalidOperation(where);
    return roundUnchecked(x);
}

// Trunc: towards zero. A value with no 32-bit result is an invalid operation.
inline int truncToInt(double x, const char* where) {
    if (!fitsTrunc(x)) throwInvalidOperation(where);
    return static_cast<int>(x);
}

// The steps of a frame around its tracers, in the order redraw makes them:
// the black background; the heater strip's discs, black outlines, filled by
// temperature; the two jet discs, blue, outlined in the pen's colour.
void drawBackground(Bitmap& bitmap);
void drawHeater(const SimState& s, Bitmap& bitmap);
void drawJets(const SimState& s, Bitmap& bitmap);

// Draw the frame of `s` into `bitmap`: black background, the heater strip's
// 26 discs filled by temperature, every tracer slower than the cut-off as a
// streak through its four positions, and the two jet discs on top. The pen and
// brush the drawing leaves on the bitmap carry into the next frame: the pen has
// the colour of the last streak drawn (red when none was), the brush is blue.
void redraw(const SimState& s, Bitmap& bitmap);

}  // namespace tsim
