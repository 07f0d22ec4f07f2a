// The loop over a run of elements in whole vectors, for every instruction set
// the stages are compiled for (included once per target by the files that go
// through hwy/foreach_target.h).
//
// A run is stepped through by whole vectors, and its last vector ends with its
// last element, overlapping the vector before it when the run is not a whole
// number of vectors. So no element is left for a plain tail loop, and no
// vector reads or writes past the run; an element done twice must come out the
// same both times (the loops that use this read other memory than they write).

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

// Call body(at) for the start of each vector of d's lanes over the elements
// first..first + n - 1, n at least one vector: first, first + lanes, ... and
// first + n - lanes last. A body that returns bool stops the loop by returning
// false, and the loop then returns false; otherwise it returns true.
template <class D, class Body>
HWY_INLINE bool ForEachVector(D d, int first, int n, const Body& body) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int last = first + n - lanes;
    for (int at = first;; at = HWY_MIN(at + lanes, last)) {
        if constexpr (std::is_same_v<decltype(body(at)), bool>) {
            if (!body(at)) return false;
        } else {
            body(at);
        }
        if (at == last) return true;
    }
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // TANKSIM_SOLVER_VECTORS_INL_H_
