#pragma once

// What a run measures after each frame: the columns of its table, in their
// fixed order, each with a key, a name and a unit, and the measurement of one
// frame into a row of doubles. Every face and tool that records a run reads
// the columns from here. Plain C++, no Qt.

#include <array>
#include <cstdint>
#include <string_view>

#include "solver/state.h"

namespace tsim {

struct Quantity {
    std::string_view key;   // lower-case, as a program names the column
    std::string_view name;  // as a person reads it
    std::string_view unit;
};

// The columns' indices in a row.
enum class Column : int {
    frame,
    reading,
    reading_vel1,
    vel1,
    vel2,
    diff,
    heater,
    lamp,
    temp_mean,
    temp_max,
    kinetic_energy,
    speed_max,
    tracer_speed_mean,
};

inline constexpr int quantityCount = 13;

// clang-format off
inline constexpr std::array<Quantity, quantityCount> quantities = {{
    {"frame",             "Frame",                     "number"},
    {"reading",           "Board reading",             "0 to 1023"},
    {"reading_vel1",      "Left jet speed of reading", "0.7 cells/frame"},
    {"vel1",              "Left jet speed",            "0.7 cells/frame"},
    {"vel2",              "Right jet speed",           "0.7 cells/frame"},
    {"diff",              "Viscosity",                 "cells^2/frame"},
    {"heater",            "Heater",                    "1 on, 0 off"},
    {"lamp",              "Lamp",                      "1 on, 0 off"},
    {"temp_mean",         "Mean temperature",          "0 ambient, 10 heater"},
    {"temp_max",          "Largest temperature",       "0 ambient, 10 heater"},
    {"kinetic_energy",    "Kinetic energy",            "cells^2/frame^2"},
    {"speed_max",         "Largest speed",             "cells/frame"},
    {"tracer_speed_mean", "Mean tracer speed",         "ln(1 + 10 speed)"},
}};
// clang-format on

constexpr int columnIndex(Column c) { return static_cast<int>(c); }

// What a frame's face knows besides the simulation's state.
struct FrameFacts {
    std::int64_t frame = 0;     // the first frame run after start-up is 1
    bool heater = false;        // the heater as the frame used it
    std::int64_t reading = -1;  // the board's last reading; -1 before the first
    int lamp = -1;              // the last lamp command written: 1 on, 0 off, -1 none
};

// A row of the table: one value per column; NaN where a column has no value
// (before the board's first reading, before any lamp command).
using QuantityRow = std::array<double, quantityCount>;

// Measures the state as a frame's stages left it, with `facts`, into `row`.
// Reads only, allocates nothing, and gives the same bits on every machine and
// instruction set: the sums and largest values run over the computed cells in
// one fixed order. The tracers' mean speed is the mean of their speed measure
// (markervel); a tank without tracers has none.
void measure(const SimState& s, const FrameFacts& facts, QuantityRow& row);

}  // namespace tsim
