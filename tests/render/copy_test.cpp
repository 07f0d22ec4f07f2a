// The picture's copy into the window's back buffer against QPainter's drawImage
// clipped to the same area: the same pixels inside it, nothing touched outside;
// the fill of a run of pixels on every target.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include <QPainter>

#include "render/bitmap.h"
#include "render/copy.h"
#include "render/qimage.h"
#include "tests/core/targets.h"

namespace tsim::test {
namespace {

// Two pictures that start out equal are changed by two routes, QPainter under a clip and
// copyPicture, then compared as whole images, so a stray write fails as surely as a missing one.
// Both noise helpers draw from a seed, which keeps a failure repeatable and the source distinct
// from the target. The format test covers canCopyPicture, whose yes is required before copyPicture
// is called. The fill test needs no reference: it surrounds each run with a guard value and checks
// every pixel of the buffer.
QImage noise(int w, int h, QImage::Format format, quint32 seed) {
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = 0xff000000u | (seed >> 8);
        }
    }
    return image;
}

// A bitmap of random colours.
Bitmap noise(int w, int h, PixelOrder order, quint32 seed) {
    Bitmap b(w, h, order);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The low byte is dropped because the low bits of such a generator repeat after short
            // periods; the remaining 24 bits make the colour.
            b.brush.color = seed >> 8;
            // Each pixel goes through the brush and not through raw memory, so this helper needs
            // no knowledge of how the order lays out the bytes.
            b.fillRect(x, y, x + 1, y + 1);
        }
    return b;
}

TEST(CopyPicture, SamePixelsAsDrawImageClippedToTheArea) {
    const struct {
        const char* what;
        int fromW, fromH, toW, toH;
        QRect area;
        QImage::Format target;
        // The order must fit the target format, or the canCopyPicture assertion in the loop stops
        // the test; a case names it only when it is not argbWord.
        PixelOrder order = PixelOrder::argbWord;
    } cases[] = {
        {"the program's picture into its window", 1283, 768, 1366, 745, QRect(0, 0, 1283, 745),
         QImage::Format_RGB32},
        {"a back buffer with alpha", 1283, 768, 1366, 745, QRect(0, 0, 1283, 745),
         QImage::Format_ARGB32_Premultiplied},
        {"a window taller than the picture", 1283, 768, 1400, 900, QRect(0, 0, 1400, 900),
         QImage::Format_RGB32},
        {"odd sizes, unaligned rows", 37, 11, 41, 13, QRect(0, 0, 41, 13), QImage::Format_RGB32},
        {"a small area off the row starts", 97, 61, 101, 67, QRect(3, 5, 7, 2),
         QImage::Format_ARGB32},
        {"one pixel", 97, 61, 101, 67, QRect(96, 60, 1, 1), QImage::Format_RGB32},
        {"an area reaching past both images", 97, 61, 90, 70, QRect(-4, -4, 200, 200),
         QImage::Format_RGB32},
        {"an area outside both", 97, 61, 101, 67, QRect(150, 10, 20, 20), QImage::Format_RGB32},
        {"an empty area", 97, 61, 101, 67, QRect(), QImage::Format_RGB32},
        {"a canvas's byte order", 97, 61, 101, 67, QRect(2, 1, 90, 60), QImage::Format_RGBX8888,
         PixelOrder::rgbaBytes},
        {"a canvas's byte order with alpha", 37, 11, 41, 13, QRect(0, 0, 41, 13),
         QImage::Format_RGBA8888_Premultiplied, PixelOrder::rgbaBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bitmap from = noise(c.fromW, c.fromH, c.order, 1);
        // Seed 2 gives the target other pixels than the source, so uncopied pixels can be told
        // from copied ones. The two images share their data only until the first write, when Qt
        // detaches the one written to.
        QImage plain = noise(c.toW, c.toH, c.target, 2), copied = plain;
        {
            // The inner scope ends the painter before the image is compared.
            QPainter painter(&plain);
            painter.setClipRect(c.area);
            painter.drawImage(0, 0, imageView(from));
        }
        ASSERT_TRUE(canCopyPicture(from, copied));
        copyPicture(from, copied, c.area);
        EXPECT_EQ(copied, plain);
    }
}

// Alpha plays no part in the decision: a 32-bit format is accepted when its channel order is the
// bitmap's, with or without alpha. The 8, 16 and 24-bit formats are refused for both orders.
TEST(CopyPicture, OnlyIntoImagesOfThePicturesPixelLayout) {
    const Bitmap words(8, 8), bytes(8, 8, PixelOrder::rgbaBytes);
    for (auto f :
         {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        EXPECT_TRUE(canCopyPicture(words, QImage(8, 8, f))) << f;
        EXPECT_FALSE(canCopyPicture(bytes, QImage(8, 8, f))) << f;
    }
    for (auto f : {QImage::Format_RGBX8888, QImage::Format_RGBA8888,
                   QImage::Format_RGBA8888_Premultiplied}) {
        EXPECT_TRUE(canCopyPicture(bytes, QImage(8, 8, f))) << f;
        EXPECT_FALSE(canCopyPicture(words, QImage(8, 8, f))) << f;
    }
    for (auto f : {QImage::Format_RGB16, QImage::Format_RGB888, QImage::Format_Indexed8}) {
        EXPECT_FALSE(canCopyPicture(words, QImage(8, 8, f))) << f;
        EXPECT_FALSE(canCopyPicture(bytes, QImage(8, 8, f))) << f;
    }
}

// Runs of every length around the vector widths, starting at every offset
// within a vector: exactly the run takes the colour.
class FillPixels : public PinnedTarget<> {};

TEST_P(FillPixels, SetsExactlyTheRun) {
    constexpr Pixel guard = 0x12345678u, colour = 0xff0a0b0cu;
    for (int n : {-1, 0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 48, 63, 64, 65, 127, 129, 1283})
        for (int at = 0; at < 16; ++at) {
            std::vector<Pixel> pixels(static_cast<std::size_t>(1283 + 64), guard);
            fillPixels(pixels.data() + at, n, colour);
            for (int i = 0; i < static_cast<int>(pixels.size()); ++i)
                ASSERT_EQ(pixels[static_cast<std::size_t>(i)],
                          i >= at && i < at + n ? colour : guard)
                    << n << " pixels from " << at << ", pixel " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(Targets, FillPixels, ::testing::ValuesIn(availableTargets()),
                         targetParamName);

}  // namespace
}  // namespace tsim::test
