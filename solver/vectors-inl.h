// The loop over a run of elements in whole vectors, for every instruction set
// the stages are compiled for (included once per target by the files that go
// through hwy/foreach_target.h).
//
// A run is stepped through by whole vectors, and its last vector ends with its
// last element, overlapping the vector before it when the run is not a whole
// number of vectors. So no element is left for a plain tail loop, and no
// vector reads or writes past the run; an element done twice must come out the
// same both times (the loops that use this read other memory than they write).
// A run shorter than one vector is done one element at a time.

#if defined(TANKSIM_SOLVER_VECTORS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TANKSIM_SOLVER_VECTORS_INL_H_
#undef TANKSIM_SOLVER_VECTORS_INL_H_
#else
#define TANKSIM_SOLVER_VECTORS_INL_H_
#endif

#include <type_traits>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// body(d, at) for a vector of d's lanes starting at element at, or its
// result; a body that returns bool says whether to go on.
template <class D, class Body>
HWY_INLINE bool Visit(D d, int at, const Body& body) {
    if constexpr (std::is_same_v<decltype(body(d, at)), bool>) {
        return body(d, at);
    } else {
        body(d, at);
        return true;
    }
}

// Call body(d, at) for the start of each vector of d's lanes over the elements
// first..first + n - 1: first, first + lanes, ... and first + n - lanes last.
// A run shorter than a vector is gone through one element at a time instead,
// as body(d1, at) with a one-lane d1 of the same type, so the body is generic
// over its tag. A body that returns bool stops the loop by returning false,
// and the loop then returns false; otherwise it returns true.
template <class D, class Body>
HWY_INLINE bool ForEachVector(D d, int first, int n, const Body& body) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    if (HWY_UNLIKELY(n < lanes)) {
        const hn::CappedTag<hn::TFromD<D>, 1> d1;
        for (int at = first; at < first + n; ++at)
            if (!Visit(d1, at, body)) return false;
        return true;
    }
    const int last = first + n - lanes;
    for (int at = first;; at = HWY_MIN(at + lanes, last)) {
        if (!Visit(d, at, body)) return false;
        if (at == last) return true;
    }
}

// to[0..n - 1] = from[0..n - 1], the two not overlapping. A copy of our own:
// WebAssembly's C library hands a long copy to the script engine, at a cost
// far above the copy itself for the few hundred doubles copied here.
// Four vectors a step, then the rest as ForEachVector goes through it.
template <class D>
HWY_INLINE void CopyRun(D d, const double* HWY_RESTRICT from, double* HWY_RESTRICT to, int n) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    int at = 0;
    for (; at + 4 * lanes <= n; at += 4 * lanes) {
        const auto a = hn::LoadU(d, from + at), b = hn::LoadU(d, from + at + lanes);
        const auto c = hn::LoadU(d, from + at + 2 * lanes);
        const auto e = hn::LoadU(d, from + at + 3 * lanes);
        hn::StoreU(a, d, to + at);
        hn::StoreU(b, d, to + at + lanes);
        hn::StoreU(c, d, to + at + 2 * lanes);
        hn::StoreU(e, d, to + at + 3 * lanes);
    }
    ForEachVector(d, at, n - at,
                  [&](auto d, int k) HWY_ATTR { hn::StoreU(hn::LoadU(d, from + k), d, to + k); });
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // TANKSIM_SOLVER_VECTORS_INL_H_
