#pragma once

// The tank's model in one place: its sizes, positions, coefficients and
// counts. The solver, the drawing, the window and the tools all take them from
// here; the controls' numbers are in solver/controls.h, the board's in
// solver/reading.h.

namespace tsim::model {

// Sizes.
inline constexpr int tankWidth = 1283;     // simulated area and paint area, pixels
inline constexpr int paintHeight = 745;    // paint area (and simulated area), pixels
inline constexpr int clientWidth = 1366;   // the window's client area (its height: paintHeight)
inline constexpr int cellSize = 10;        // edge of one grid cell, pixels
inline constexpr int tracerCount = 12000;  // tracers seeded at start-up
inline constexpr int frameMs = 60;         // the frame timer's interval, milliseconds
// Tracers are seeded at x in [0, M - seedMargin), in pixels.
inline constexpr int seedMargin = 10;

// Jets: the left one at (jetInset, jetY), the right one at (M - jetInset, jetY).
inline constexpr int jetInset = 50;
inline constexpr int jetY = 384;
// A jet acts only at a position more than jetMargin pixels inside every edge
// of the paint area.
inline constexpr int jetMargin = 10;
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

}  // namespace tsim::model
