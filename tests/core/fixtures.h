#pragma once

#include <cstdint>
#include <cstring>

#include "tests/support/tank.h"

namespace tsim::test {

// A layout with a tank of the given computed size (10-pixel cells) and tracers.
inline Layout cells(int Mv, int Nv, int markerN = 0) {
    Layout l;
    l.M = Mv * 10;
    l.N = Nv * 10;
    l.markerN = markerN;
    return l;
}

inline void fill(Grid& g, double value) {
    for (int i = 1; i < g.columns(); ++i)
        for (int j = 1; j < g.rows(); ++j) g[i][j] = value;
}

// The bits of a double, which tell -0 from +0 and one NaN from another.
inline std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace tsim::test
