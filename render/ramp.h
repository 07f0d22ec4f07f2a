#pragma once

#include <array>
#include <cstddef>

#include "render/color.h"

// The colours of the tracers' streaks by the tracers' speed measure.

namespace tsim {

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

}  // namespace tsim
