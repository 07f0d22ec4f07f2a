// The clamped bilinear sample of solver/sample.h as vector code, one sample per
// lane, for every instruction set the stages are compiled for (included once
// per target by the files that go through hwy/foreach_target.h).
//
// Only for points whose floors fit a 32-bit integer: the callers check each
// vector of points with Fits before they sample it, and take the plain sample
// (which raises the invalid flag for a floor that does not fit) for the whole
// run when one does not. The corners and weights are formed in doubles: the
// floor, the corner one above it and their clamps are small whole numbers, so
// every operation is exact, and the weights i1 - x and x - i0 are the same
// subtractions the plain sample makes. The blends use the same products and
// sums in the same order, so each lane holds the plain sample to the last bit.

#if defined(TANKSIM_SOLVER_SAMPLE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TANKSIM_SOLVER_SAMPLE_INL_H_
#undef TANKSIM_SOLVER_SAMPLE_INL_H_
#else
#define TANKSIM_SOLVER_SAMPLE_INL_H_
#endif

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The lanes whose floor fits a 32-bit signed integer; NaN does not fit.
template <class D, class V>
HWY_INLINE auto Fits(D d, V x) {
    return hn::And(hn::Ge(x, hn::Set(d, -2147483648.0)), hn::Lt(x, hn::Set(d, 2147483648.0)));
}

// One axis of the sample: the corners Floor(x) and Floor(x) + 1 clamped to
// 1..hi, and the weights from the unclamped corners. The points sampled are
// never -0 (they are sums with a whole number or 0.5 that is not -0), so the
// floor is the plain floor's integer to the sign of its zero.
template <class D, class V>
HWY_INLINE void Axis(D d, V x, V hi, V& c0, V& c1, V& w0, V& w1) {
    const V one = hn::Set(d, 1.0);
    const V i0 = hn::Floor(x);
    const V i1 = hn::Add(i0, one);
    c0 = hn::Min(hn::Max(i0, one), hi);
    c1 = hn::Min(hn::Max(i1, one), hi);
    w0 = hn::Sub(i1, x);
    w1 = hn::Sub(x, i0);
}

// A whole number 0 <= v < 2^52 held in a double, as a 64-bit integer: added to
// 2^52 it is the low bits of that double's fraction (exact, no flag).
template <class D, class V>
HWY_INLINE hn::Vec<hn::RebindToSigned<D>> ToIndex(D d, V v) {
    const hn::RebindToSigned<D> di;
    const V magic = hn::Set(d, 4503599627370496.0);
    return hn::Sub(hn::BitCast(di, hn::Add(v, magic)), hn::BitCast(di, magic));
}

// Corners (offsets into a field's data, `rows` doubles per column) and weights
// of the samples at (x, y), clamped to 1..Mv and 1..Nv.
template <class D, class V = hn::Vec<D>, class VI = hn::Vec<hn::RebindToSigned<D>>>
HWY_INLINE void Locate(D d, V x, V y, V mv, V nv, V rows, VI& c00, VI& c10, VI& c01, VI& c11,
                       V& wx0, V& wx1, V& wy0, V& wy1) {
    V ci0, ci1, cj0, cj1;
    Axis(d, x, mv, ci0, ci1, wx0, wx1);
    Axis(d, y, nv, cj0, cj1, wy0, wy1);
    ci0 = hn::Mul(ci0, rows);
    ci1 = hn::Mul(ci1, rows);
    c00 = ToIndex(d, hn::Add(ci0, cj0));
    c10 = ToIndex(d, hn::Add(ci1, cj0));
    c01 = ToIndex(d, hn::Add(ci0, cj1));
    c11 = ToIndex(d, hn::Add(ci1, cj1));
}

// The sample of the field F (its data, column 0 first) at the located corners.
template <class D, class V = hn::Vec<D>, class VI = hn::Vec<hn::RebindToSigned<D>>>
HWY_INLINE V Sample(D d, const double* HWY_RESTRICT F, VI c00, VI c10, VI c01, VI c11, V wx0, V wx1,
                    V wy0, V wy1) {
    const V a =
        hn::Add(hn::Mul(wx0, hn::GatherIndex(d, F, c00)), hn::Mul(wx1, hn::GatherIndex(d, F, c10)));
    const V b =
        hn::Add(hn::Mul(wx0, hn::GatherIndex(d, F, c01)), hn::Mul(wx1, hn::GatherIndex(d, F, c11)));
    return hn::Add(hn::Mul(wy0, a), hn::Mul(wy1, b));
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // TANKSIM_SOLVER_SAMPLE_INL_H_
