#pragma once

// The window's controls: the sliders' range and start positions, and the
// mappings from their positions to the simulation's parameters.

namespace tsim::model {

// Sliders run 0 (top) .. sliderMax (bottom).
inline constexpr int sliderMax = 10;
inline constexpr int viscosityStartPosition = 9;
// A slider moves one position per arrow key and two per page key.
inline constexpr int sliderSingleStep = 1;
inline constexpr int sliderPageStep = 2;
inline constexpr int jetSpeedPerStep = 4;
inline constexpr int topJetSpeed = jetSpeedPerStep * sliderMax;  // 40

// Viscosity of the diffusing pass for a viscosity slider position: the
// subtraction in integers, the division in floating point.
inline constexpr double viscosityAt(int position) { return (sliderMax - position) / 60.0; }

// Jet speed for a valve slider position, in integers.
inline constexpr double jetSpeedAt(int position) {
    return jetSpeedPerStep * (sliderMax - position);
}

}  // namespace tsim::model
