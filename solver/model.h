#pragma once

#include <cstdint>

// The tank's model in one place: its sizes, positions, coefficients and
// counts, and the mappings from the controls and the board's readings to the
// simulation's parameters. The solver, the drawing, the window and the tools
// all take them from here.

namespace tsim::model {

// Sizes.
inline constexpr int tankWidth = 1283;     // simulated area and paint area, pixels
inline constexpr int paintHeight = 745;    // paint area (and simulated area), pixels
inline constexpr int cellSize = 10;        // edge of one grid cell, pixels
inline constexpr int tracerCount = 12000;  // tracers seeded at start-up
inline constexpr int pictureWidth = 1283;  // the off-screen picture, pixels
inline constexpr int pictureHeight = 768;  // 23 rows more than the paint area

// Jets: the left one at (jetInset, jetY), the right one at (M - jetInset, jetY).
inline constexpr int jetInset = 50;
inline constexpr int jetY = 384;
// A jet cell's x velocity is this fraction of its speed.
inline constexpr double jetVelocityFactor = 0.7;

// While the heater is on, fluid warmer than the tank's mean is pushed up by
// this much per degree above the mean, per frame.
inline constexpr double buoyancy = 0.003;

// Temperature transport: the carried temperature keeps this fraction per frame,
// the top rows lose all their heat, a heater cell is set to heaterTemperature
// while the heater is on and keeps heaterCooling of its heat while it is off.
inline constexpr double temperatureDecay = 0.999;
inline constexpr int cooledRows = 3;
inline constexpr double heaterTemperature = 10;
inline constexpr double heaterCooling = 0.9;

// The heater strip: the two bottom rows of the columns within heaterHalfWidth of
// the middle column Mv div 2.
inline constexpr int heaterHalfWidth = 6;
inline constexpr int heaterFirstColumn(int Mv) { return Mv / 2 - heaterHalfWidth; }
inline constexpr int heaterLastColumn(int Mv) { return Mv / 2 + heaterHalfWidth; }
inline constexpr int heaterRows = 2;

// Relaxation: plain passes per frame, then one pass with viscosity.
inline constexpr int plainPasses = 20;

// Sliders run 0 (top) .. sliderMax (bottom).
inline constexpr int sliderMax = 10;
inline constexpr int viscosityStartPosition = 9;
inline constexpr int jetSpeedPerStep = 4;
inline constexpr int topJetSpeed = jetSpeedPerStep * sliderMax;  // 40
// A reading of fullReading matches the top jet speed.
inline constexpr int fullReading = 1024;

// Viscosity of the diffusing pass for a viscosity slider position: the
// subtraction in integers, the division in floating point.
inline constexpr double viscosityAt(int position) { return (sliderMax - position) / 60.0; }

// Jet speed for a valve slider position, in integers.
inline constexpr double jetSpeedAt(int position) {
    return jetSpeedPerStep * (sliderMax - position);
}

// Left jet speed for a board reading. The product is formed in 64 bits and the
// quotient by 1024 is exact in a double, so every reading up to the largest
// 32-bit value gives its exact speed.
inline constexpr double readingSpeed(std::int64_t reading) {
    return static_cast<double>(reading * topJetSpeed) / fullReading;
}

}  // namespace tsim::model
