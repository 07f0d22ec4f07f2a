#pragma once

#include <cfenv>

#include "solver/grid.h"

namespace tsim {

// Floor to a 32-bit signed integer. A value whose floor does not fit (or NaN)
// raises the floating-point invalid flag, as converting it would, and yields 0
// so that callers still form valid indices.
inline int floor32(double x) {
    if (!(x >= -2147483648.0 && x < 2147483648.0)) [[unlikely]] {
        std::feraiseexcept(FE_INVALID);
        return 0;
    }
    const int t = static_cast<int>(x);  // towards zero; fits for every x in range
    return t - (x < t);
}

// 1 when floor32(x) would raise the invalid flag: x is NaN or its floor does
// not fit. The fast loops test a whole column or block with it first.
inline int floorMisfit(double x) {
    return !(x >= -2147483648.0) | !(x < 2147483648.0);
}

// floor32 for a value whose floor fits (floorMisfit(x) == 0): no test, so a
// loop of them turns into vector code.
inline int floorFitting(double x) {
    const int t = static_cast<int>(x);
    return t - (x < t);
}

inline int clampIndex(int k, int hi) {
    if (k < 1) k = 1;
    if (k > hi) k = hi;
    return k;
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
    const int i1 = i0 + 1;
    const int j1 = j0 + 1;
    return {clampIndex(i0, Mv), clampIndex(i1, Mv), clampIndex(j0, Nv), clampIndex(j1, Nv),
            i1 - x, x - i0, j1 - y, y - j0};
}

inline double sample(const Grid& F, const SamplePoint& p) {
    const double a = p.wx0 * F[p.ci0][p.cj0] + p.wx1 * F[p.ci1][p.cj0];
    const double b = p.wx0 * F[p.ci0][p.cj1] + p.wx1 * F[p.ci1][p.cj1];
    return p.wy0 * a + p.wy1 * b;
}

inline double sample(const Grid& F, double x, double y, int Mv, int Nv) {
    return sample(F, locate(x, y, Mv, Nv));
}

// The same sample where both floors are known to fit (floorMisfit is 0 for x
// and y), for loops that turn into vector code: the corners as offsets into a
// field's data (R doubles per column), the same weights and the same order of
// operations, so the same value to the last bit.
struct FittingPoint {
    int c00, c10, c01, c11;  // offsets of the corners (i0, j0), (i1, j0), (i0, j1), (i1, j1)
    double wx0, wx1, wy0, wy1;
};

[[gnu::always_inline]] inline FittingPoint locateFitting(double x, double y, int Mv, int Nv,
                                                         int R) {
    const int i0 = floorFitting(x), j0 = floorFitting(y);
    const int i1 = i0 + 1, j1 = j0 + 1;
    const int ci0 = clampIndex(i0, Mv) * R, ci1 = clampIndex(i1, Mv) * R;
    const int cj0 = clampIndex(j0, Nv), cj1 = clampIndex(j1, Nv);
    return {ci0 + cj0, ci1 + cj0, ci0 + cj1, ci1 + cj1, i1 - x, x - i0, j1 - y, y - j0};
}

[[gnu::always_inline]] inline double sampleFitting(const double* F, const FittingPoint& p) {
    const double a = p.wx0 * F[p.c00] + p.wx1 * F[p.c10];
    const double b = p.wx0 * F[p.c01] + p.wx1 * F[p.c11];
    return p.wy0 * a + p.wy1 * b;
}

}  // namespace tsim
