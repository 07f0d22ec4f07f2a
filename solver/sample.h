#pragma once

#include "solver/fperror.h"
#include "solver/grid.h"

namespace tsim {

// Floor to a 32-bit signed integer. A value whose floor does not fit (or NaN)
// raises the floating-point invalid flag, as converting it would, and yields 0
// so that callers still form valid indices.
inline int floor32(double x) {
    if (!(x >= -2147483648.0 && x < 2147483648.0)) [[unlikely]] {
        raiseFloatingPointErrors(fpInvalid);
        return 0;
    }
    const int t = static_cast<int>(x);  // towards zero; fits for every x in range
    return t - (x < t);
}

// The corner above a floor k, in 64 bits: the floor 2147483647 (a coordinate
// in [2^31 - 1, 2^31)) has the corner 2^31 above it. Like every corner beyond
// the grid it clamps to the last column or row, and its weight k + 1 - x is
// exact, so the sample there is the edge value as at any point past the edge.
inline long long cornerAbove(int k) { return static_cast<long long>(k) + 1; }

inline int clampIndex(long long k, int hi) {
    if (k < 1) return 1;
    if (k > hi) return hi;
    return static_cast<int>(k);
}

// Corners and weights of a clamped bilinear sample at (x, y) in cell units.
// The corner indices are clamped to 1..Mv and 1..Nv; the weights come from the
// unclamped floors, so they never go negative and the boundary values continue
// outward unchanged.
struct SamplePoint {
    int ci0, ci1, cj0, cj1;
    double wx0, wx1, wy0, wy1;
};

inline SamplePoint locate(double x, double y, int Mv, int Nv) {
    const int i0 = floor32(x);
    const int j0 = floor32(y);
    const long long i1 = cornerAbove(i0);
    const long long j1 = cornerAbove(j0);
    return {clampIndex(i0, Mv),
            clampIndex(i1, Mv),
            clampIndex(j0, Nv),
            clampIndex(j1, Nv),
            i1 - x,
            x - i0,
            j1 - y,
            y - j0};
}

inline double sample(const Grid& F, const SamplePoint& p) {
    const double a = p.wx0 * F[p.ci0][p.cj0] + p.wx1 * F[p.ci1][p.cj0];
    const double b = p.wx0 * F[p.ci0][p.cj1] + p.wx1 * F[p.ci1][p.cj1];
    return p.wy0 * a + p.wy1 * b;
}

inline double sample(const Grid& F, double x, double y, int Mv, int Nv) {
    return sample(F, locate(x, y, Mv, Nv));
}

}  // namespace tsim
