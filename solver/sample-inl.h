// The clamped bilinear sample of solver/sample.h as vector code, one sample per
// lane, for every instruction set the stages are compiled for (included once
// per target by the files that go through hwy/foreach_target.h).
//
// Only for points whose floors fit a 32-bit integer: each vector of points is
// checked with Fits before it is sampled, and the callers take the plain
// sample (which raises the invalid flag for a floor that does not fit) for the
// whole run when one does not. The corners and weights are formed in doubles: the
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
#include "solver/vectors-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The lanes whose floor surely fits a 32-bit signed integer: |x| < 2^31 (NaN
// does not fit). -2^31 itself fits but is not taken; it goes the plain way.
template <class D, class V>
HWY_INLINE auto Fits(D d, V x) {
    return hn::Lt(hn::Abs(x), hn::Set(d, 2147483648.0));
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

// The cells 1..Mv by 1..Nv sampled, each column of a field's data `rows`
// doubles long.
struct SampleGrid {
    SampleGrid(int Mv, int Nv, int rows) : Mv(Mv), Nv(Nv), rows(rows) {}
    double Mv, Nv, rows;
};

// Sample the vectors of points of the run first..first + n - 1 (as
// ForEachVector steps through it): point(d, at, x, y) sets the points of the
// vector starting at `at`; when all their floors fit, use(d, at, sample) is
// called, sample(F) being the field F (its data, column 0 first) sampled at
// them. At the first vector with a floor that does not fit, false, before
// anything of that vector is used.
template <class D, class Point, class Use>
HWY_INLINE bool SampleRun(D d, int first, int n, const SampleGrid& grid, const Point& point,
                          const Use& use) {
    return ForEachVector(d, first, n, [&](auto d, int at) HWY_ATTR {
        using V = hn::Vec<decltype(d)>;
        V x, y;
        point(d, at, x, y);
        if (!hn::AllTrue(d, hn::And(Fits(d, x), Fits(d, y)))) return false;
        hn::Vec<hn::RebindToSigned<decltype(d)>> c00, c10, c01, c11;
        V wx0, wx1, wy0, wy1;
        Locate(d, x, y, hn::Set(d, grid.Mv), hn::Set(d, grid.Nv), hn::Set(d, grid.rows), c00, c10,
               c01, c11, wx0, wx1, wy0, wy1);
        use(d, at, [&](const double* HWY_RESTRICT F) HWY_ATTR {
            return Sample(d, F, c00, c10, c01, c11, wx0, wx1, wy0, wy1);
        });
        return true;
    });
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // TANKSIM_SOLVER_SAMPLE_INL_H_
