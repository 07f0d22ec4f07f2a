#pragma once

// The settings of one run as tanksim-render takes them on its command line
// and the page from its address: their ranges and the words that name them,
// so that both accept and refuse the same. Plain C++, header-only.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "solver/controls.h"

namespace tsim::runsettings {

inline constexpr int framesMax = 10000000;
inline constexpr std::uint64_t seedMax = UINT64_MAX;

// What a setting must be, as its refusal says it: "... is not <range>".
inline std::string framesRange() {
    return "a number of frames from 0 to " + std::to_string(framesMax);
}
inline std::string seedRange() { return "a seed from 0 to " + std::to_string(seedMax); }
inline std::string positionRange() {
    return "a slider position from 0 to " + std::to_string(model::sliderMax);
}

// A whole decimal number within [lowest, highest], nothing else around it.
template <class Int>
bool whole(std::string_view text, Int lowest, Int highest, Int& out) {
    Int value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < lowest || value > highest)
        return false;
    out = value;
    return true;
}

// Setting `name` (frames, seed, viscosity, left or right) given as `text`:
// empty when it is one, else the range it is not in.
inline std::string problem(std::string_view name, std::string_view text) {
    if (name == "frames") {
        int frames = 0;
        return whole(text, 0, framesMax, frames) ? std::string() : framesRange();
    }
    if (name == "seed") {
        std::uint64_t seed = 0;
        return whole<std::uint64_t>(text, 0, seedMax, seed) ? std::string() : seedRange();
    }
    int position = 0;
    return whole(text, 0, model::sliderMax, position) ? std::string() : positionRange();
}

}  // namespace tsim::runsettings
