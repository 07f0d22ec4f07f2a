#pragma once

#include <cstdint>

#include "solver/controls.h"

// The controller board's readings and the left jet speed they set.

namespace tsim::model {

// A reading of fullReading matches the top jet speed.
inline constexpr int fullReading = 1024;

// Left jet speed for a board reading. The product is formed in 64 bits and the
// quotient by 1024 is exact in a double, so every reading up to the largest
// 32-bit value gives its exact speed.
inline constexpr double readingSpeed(std::int64_t reading) {
    return static_cast<double>(reading * topJetSpeed) / fullReading;
}

}  // namespace tsim::model
