#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver/controls.h"

namespace tsim::render {

// What one run of tanksim-render does.
struct Options {
    int frames = 300;        // frames to run before the picture is taken
    std::uint64_t seed = 1;  // seed of the random generator
    std::string output = "tanksim.png";
    // Slider positions, 0 (top) .. model::sliderMax (bottom), as the window starts.
    int viscosity = model::viscosityStartPosition;
    int left = model::sliderMax;
    int right = model::sliderMax;
    bool heater = false;
    int every = 0;         // also write every k-th frame as a numbered picture; 0: none
    std::string table;     // also write the run's table (CSV) here; empty: none
    int width = 0;         // scale the pictures to this width; 0: full size
    bool palette = false;  // 8-bit palette pictures instead of true colour
    bool force = false;    // replace files that exist
    bool quiet = false;    // no progress
    bool help = false;
    bool version = false;
};

// The outcome of reading the command line: the options, or what is wrong.
struct Parsed {
    Options options;
    std::string error;  // empty when the command line is good
};

Parsed parseOptions(const std::vector<std::string>& args);

// The help text, every option explained.
std::string usage();

// Name of the n-th picture of the sequence (n from 1) that goes with `output`:
// "out.png" gives "out-000001.png", "out-000002.png", ...
std::string sequenceName(const std::string& output, int n);

}  // namespace tsim::render
