#pragma once

#include <QImage>
#include <QRect>

namespace tsim {

// Whether copyPicture can copy `from` into `to`: both hold 32-bit pixels laid
// out alike (the picture's are opaque, so an image with alpha gets the same
// pixels as one without).
bool canCopyPicture(const QImage& from, const QImage& to);

// Set the n pixels from `to` on to `colour` (none when n <= 0).
void fillPixels(QRgb* to, int n, QRgb colour);

// Copy the pixels of `from` that lie in `area` to the same place in `to`,
// clipped to both. The copy bypasses the caches on its way to `to`: the
// target is a window's back buffer, which the platform hands on without this
// process reading it again. Requires canCopyPicture(from, to).
void copyPicture(const QImage& from, QImage& to, const QRect& area);

}  // namespace tsim
