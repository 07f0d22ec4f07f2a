#pragma once

#include <cstdint>
#include <vector>

namespace tsim {

// The vector stages are compiled for several instruction sets (Highway
// targets) and use the widest one the processor runs. Every version computes
// exactly the same values. Tests use these to run each version in turn.

// The targets compiled in that this processor runs, widest first.
std::vector<std::int64_t> availableTargets();

// The target's short name: "AVX3", "AVX2", "SSE4", "NEON", "SVE", "EMU128"...
const char* targetName(std::int64_t target);

// Make the stages use `target` (one of availableTargets()) from now on; 0
// returns to the widest.
void useTarget(std::int64_t target);

}  // namespace tsim
