/*
 * Brings packed colours, QImage pixels and Bitmap pixels to one plain red, green, blue triple, so
 * that tests can compare them without regard to storage order or alpha.
 */
#pragma once

#include <ostream>

#include <QColor>
#include <QImage>

#include "render/bitmap.h"
#include "render/color.h"

namespace tsim::test {

// A pixel's colour, printable in test failures.
struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Rgb& c) {
        return os << '(' << c.r << ", " << c.g << ", " << c.b << ')';
    }
};

// Red is the lowest byte and blue the third, the reverse of QRgb: 256 becomes (0, 1, 0).
inline Rgb rgb(PackedColor c) {
    return {static_cast<int>(c & 0xff), static_cast<int>(c >> 8 & 0xff),
            static_cast<int>(c >> 16 & 0xff)};
}
inline Rgb at(const QImage& image, int x, int y) {
    // pixel() converts from the image's own format, so the same helper serves for different
    // formats.
    const QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}
inline Rgb at(const Bitmap& bitmap, int x, int y) { return rgb(bitmap.color(x, y)); }

inline const Rgb kBlack{0, 0, 0};
inline const Rgb kWhite{255, 255, 255};
inline const Rgb kRed{255, 0, 0};
inline const Rgb kBlue{0, 0, 255};

}  // namespace tsim::test
