#include "render/copy.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tsim {

namespace {

bool thirtyTwoBit(QImage::Format f) {
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
           f == QImage::Format_ARGB32_Premultiplied;
}

// n pixels with streaming stores: the target's lines are written to memory
// without being read into the caches first.
void streamRow(QRgb* to, const QRgb* from, int n) {
#if defined(__SSE2__)
    int i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(to + i) & 15) != 0; ++i) to[i] = from[i];
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    for (; i < n; ++i) to[i] = from[i];
#else
    std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(QRgb));
#endif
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
    for (int y = r.top(); y <= r.bottom(); ++y)
        streamRow(reinterpret_cast<QRgb*>(target + y * toStride) + r.left(),
                  reinterpret_cast<const QRgb*>(from.constScanLine(y)) + r.left(), r.width());
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace tsim
