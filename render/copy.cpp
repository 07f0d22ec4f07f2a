#include "render/copy.h"

#include <cstdint>

// The copy streams whole vectors into the target, and a fill writes whole
// vectors, compiled for each instruction set in the build like the solver's
// vector stages.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/copy.cpp"
#include "hwy/cache_control.h"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// n pixels with streaming stores: the target's lines are written to memory
// without being read into the caches first. The stores need whole aligned
// vectors, so the pixels before the first aligned one and after the last
// whole vector are copied plainly.
void StreamRow(Pixel* HWY_RESTRICT to, const Pixel* HWY_RESTRICT from, int n) {
    const hn::ScalableTag<std::uint32_t> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const std::uintptr_t align = static_cast<std::uintptr_t>(lanes) * sizeof(Pixel);
    int i = 0;
    for (; i < n && reinterpret_cast<std::uintptr_t>(to + i) % align != 0; ++i) to[i] = from[i];
    for (; i + lanes <= n; i += lanes) hn::Stream(hn::LoadU(d, from + i), d, to + i);
    for (; i < n; ++i) to[i] = from[i];
}

// n pixels of one colour, a whole vector at a time: a frame's background is
// 3.9 MB, written faster in wide stores than the compiler's baseline ones,
// and four to a step (in WebAssembly, a step of the loop costs as much as
// its store).
void FillRow(Pixel* HWY_RESTRICT to, int n, Pixel colour) {
    const hn::ScalableTag<std::uint32_t> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto v = hn::Set(d, colour);
    int i = 0;
    for (; i + 4 * lanes <= n; i += 4 * lanes) {
        hn::StoreU(v, d, to + i);
        hn::StoreU(v, d, to + i + lanes);
        hn::StoreU(v, d, to + i + 2 * lanes);
        hn::StoreU(v, d, to + i + 3 * lanes);
    }
    for (; i + lanes <= n; i += lanes) hn::StoreU(v, d, to + i);
    for (; i < n; ++i) to[i] = colour;
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace tsim {

HWY_EXPORT(StreamRow);
HWY_EXPORT(FillRow);

void fillPixels(Pixel* to, int n, Pixel colour) { HWY_DYNAMIC_DISPATCH(FillRow)(to, n, colour); }

void streamPixels(Pixel* to, std::ptrdiff_t toPitch, const Pixel* from, std::ptrdiff_t fromPitch,
                  int n, int rows) {
    if (n <= 0 || rows <= 0) return;
    for (int y = 0; y < rows; ++y)
        HWY_DYNAMIC_DISPATCH(StreamRow)(to + y * toPitch, from + y * fromPitch, n);
    hwy::FlushStream();
}

}  // namespace tsim

#endif  // HWY_ONCE
