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
void StreamRow(QRgb* HWY_RESTRICT to, const QRgb* HWY_RESTRICT from, int n) {
    const hn::ScalableTag<std::uint32_t> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const std::uintptr_t align = static_cast<std::uintptr_t>(lanes) * sizeof(QRgb);
    int i = 0;
    for (; i < n && reinterpret_cast<std::uintptr_t>(to + i) % align != 0; ++i) to[i] = from[i];
    for (; i + lanes <= n; i += lanes) hn::Stream(hn::LoadU(d, from + i), d, to + i);
    for (; i < n; ++i) to[i] = from[i];
}

// n pixels of one colour, a whole vector at a time: a frame's background is
// 3.9 MB, written faster in wide stores than the compiler's baseline ones.
void FillRow(QRgb* HWY_RESTRICT to, int n, QRgb colour) {
    const hn::ScalableTag<std::uint32_t> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto v = hn::Set(d, colour);
    int i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(v, d, to + i);
    for (; i < n; ++i) to[i] = colour;
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace tsim {

HWY_EXPORT(StreamRow);
HWY_EXPORT(FillRow);

void fillPixels(QRgb* to, int n, QRgb colour) { HWY_DYNAMIC_DISPATCH(FillRow)(to, n, colour); }

namespace {

bool thirtyTwoBit(QImage::Format f) {
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32
           || f == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

bool canCopyPicture(const QImage& from, const QImage& to) {
    return from.format() == QImage::Format_RGB32 && thirtyTwoBit(to.format());
}

void copyPicture(const QImage& from, QImage& to, const QRect& area) {
    const QRect r = area & from.rect() & to.rect();
    if (r.isEmpty()) return;
    uchar* const target = to.bits();
    const qsizetype toStride = to.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        QRgb* toRow = reinterpret_cast<QRgb*>(target + y * toStride) + r.left();
        const QRgb* fromRow = reinterpret_cast<const QRgb*>(from.constScanLine(y)) + r.left();
        HWY_DYNAMIC_DISPATCH(StreamRow)(toRow, fromRow, r.width());
    }
    hwy::FlushStream();
}

}  // namespace tsim

#endif  // HWY_ONCE
