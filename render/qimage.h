#pragma once

#include <QImage>
#include <QRect>

#include "render/bitmap.h"
#include "render/copy.h"

// The desktop's view of a bitmap through Qt's image class: the window paints
// it, tanksim-render writes it as PNG. The drawing itself knows no Qt.

namespace tsim {

// The image format whose pixels are laid out as a bitmap's in `order`.
inline QImage::Format imageFormat(PixelOrder order) {
    return order == PixelOrder::argbWord ? QImage::Format_RGB32 : QImage::Format_RGBX8888;
}

// The bitmap as an image over its own pixels, without a copy: it shows what is
// drawn into the bitmap later, and must not outlive it.
inline QImage imageView(const Bitmap& b) {
    return QImage(reinterpret_cast<const uchar*>(b.pixels()), b.width(), b.height(),
                  static_cast<qsizetype>(b.pitch() * static_cast<std::ptrdiff_t>(sizeof(Pixel))),
                  imageFormat(b.order()));
}

// The bitmap's picture as it is now, kept whatever is drawn later.
inline QImage imageCopy(const Bitmap& b) { return imageView(b).copy(); }

// Whether copyPicture can copy `from` into `to`: `to` holds 32-bit pixels laid
// out as the bitmap's (the picture's are opaque, so an image with alpha gets
// the same pixels as one without).
inline bool canCopyPicture(const Bitmap& from, const QImage& to) {
    const QImage::Format f = to.format();
    if (from.order() == PixelOrder::argbWord)
        return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32
               || f == QImage::Format_ARGB32_Premultiplied;
    return f == QImage::Format_RGBX8888 || f == QImage::Format_RGBA8888
           || f == QImage::Format_RGBA8888_Premultiplied;
}

// Copy the pixels of `from` that lie in `area` to the same place in `to`,
// clipped to both, bypassing the caches (streamPixels). Requires
// canCopyPicture(from, to).
inline void copyPicture(const Bitmap& from, QImage& to, const QRect& area) {
    const QRect r = area & QRect(0, 0, from.width(), from.height()) & to.rect();
    if (r.isEmpty()) return;
    const std::ptrdiff_t toPitch = to.bytesPerLine() / static_cast<qsizetype>(sizeof(Pixel));
    Pixel* target = reinterpret_cast<Pixel*>(to.bits()) + r.top() * toPitch + r.left();
    streamPixels(target, toPitch, from.row(r.top()) + r.left(), from.pitch(), r.width(),
                 r.height());
}

}  // namespace tsim
