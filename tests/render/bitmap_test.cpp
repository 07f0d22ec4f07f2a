#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "pixels.h"
#include "render/bitmap.h"
#include "render/qimage.h"

namespace tsim::test {
namespace {

// Every pixel that is not black, in row order.
std::vector<Point> painted(const Bitmap& b) {
    std::vector<Point> out;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (at(b, x, y) != kBlack) out.push_back({x, y});
    return out;
}

Bitmap blackBitmap(int w, int h) {
    Bitmap b(w, h);
    b.brush.color = black;
    b.fillRect(0, 0, w, h);
    return b;
}

TEST(Bitmap, StartsWhiteWithBlackPenAndWhiteBrush) {
    Bitmap b(1283, 768);
    EXPECT_EQ(b.width(), 1283);
    EXPECT_EQ(b.height(), 768);
    EXPECT_EQ(b.pitch(), 1283);  // rows follow each other with no gap
    for (int y = 0; y < b.height(); y += 7)
        for (int x = 0; x < b.width(); x += 5) ASSERT_EQ(at(b, x, y), kWhite);
    EXPECT_EQ(at(b, 1282, 767), kWhite);
    EXPECT_EQ(b.pen.color, black);
    EXPECT_EQ(b.brush.color, white);
}

// A bitmap drawing into memory lent to it (as the window's picture does into
// memory the X server reads) draws exactly what one with its own pixels draws,
// stays inside the memory, and hands it back once, when it is gone.
TEST(Bitmap, LentMemoryIsDrawnLikeOwnAndHandedBackOnce) {
    constexpr Pixel guard = 0x5a5a5a5a;
    for (PixelOrder order : {PixelOrder::argbWord, PixelOrder::rgbaBytes}) {
        for (const auto& [w, h] : {std::pair{37, 23}, std::pair{0, 5}, std::pair{8, -1}}) {
            const std::size_t n = w > 0 && h > 0 ? static_cast<std::size_t>(w * h) : 0;
            std::vector<Pixel> memory(n + 16, guard);
            int handedBack = 0;
            {
                Bitmap lent(w, h, order, LentPixels{memory.data(), [&] { ++handedBack; }});
                Bitmap own(w, h, order);
                ASSERT_EQ(lent.width(), own.width());
                ASSERT_EQ(lent.height(), own.height());
                if (n > 0) {
                    EXPECT_EQ(lent.pixels(), memory.data());
                }
                for (Bitmap* b : {&lent, &own}) {
                    b->brush.color = 0x00336699;
                    b->fillRect(3, 2, 30, 20);
                    b->pen.color = 0x00ff8000;
                    const Point streak[4] = {{-5, 4}, {20, 9}, {36, 22}, {2, 21}};
                    b->polyline(streak, 4);
                    b->ellipse(10, 5, 22, 17);
                }
                Bitmap moved = std::move(lent);
                ASSERT_EQ(moved.width() * moved.height(), static_cast<int>(n));
                EXPECT_TRUE(std::equal(
                    memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(n), own.pixels()))
                    << w << " x " << h;
                EXPECT_EQ(handedBack, 0);
            }
            EXPECT_EQ(handedBack, 1);
            for (std::size_t k = n; k < memory.size(); ++k) ASSERT_EQ(memory[k], guard);
        }
    }
}

TEST(Bitmap, PackedColoursKeepRedInTheLowByte) {
    for (PixelOrder order : {PixelOrder::argbWord, PixelOrder::rgbaBytes}) {
        const auto through = [order](PackedColor c) {
            return rgb(toPackedColor(toPixel(c, order), order));
        };
        EXPECT_EQ(through(0x000080), (Rgb{128, 0, 0}));
        EXPECT_EQ(through(0x008000), (Rgb{0, 128, 0}));
        EXPECT_EQ(through(0x800000), (Rgb{0, 0, 128}));
        EXPECT_EQ(through(0x12345678), (Rgb{0x78, 0x56, 0x34}));  // high bits ignored
    }
    EXPECT_EQ(packedColor(1, 2, 3), 0x030201u);
}

// The pixels are what the desktop's window image (a word 0xffRRGGBB) and a
// canvas's ImageData (the bytes R, G, B, 255) take as they are, and Qt reads
// either without a copy.
TEST(Bitmap, PixelsAreLaidOutAsTheirViewersTakeThem) {
    const PackedColor colours[] = {packedColor(0x12, 0x34, 0x56), red, blue,
                                   packedColor(0, 0xff, 0x80)};
    for (PixelOrder order : {PixelOrder::argbWord, PixelOrder::rgbaBytes}) {
        SCOPED_TRACE(order == PixelOrder::argbWord ? "argb words" : "rgba bytes");
        Bitmap b(4, 1, order);
        for (int x = 0; x < 4; ++x) {
            b.brush.color = colours[x];
            b.fillRect(x, 0, x + 1, 1);
        }
        const QImage view = imageView(b);
        EXPECT_EQ(view.constBits(), reinterpret_cast<const uchar*>(b.pixels()));  // no copy
        for (int x = 0; x < 4; ++x) {
            const Rgb want = rgb(colours[x]);
            EXPECT_EQ(at(b, x, 0), want);
            EXPECT_EQ(at(view, x, 0), want);
            const Pixel p = b.pixel(x, 0);
            if (order == PixelOrder::argbWord) {
                EXPECT_EQ(p, 0xff000000u | std::uint32_t(want.r) << 16 | std::uint32_t(want.g) << 8
                                 | std::uint32_t(want.b));
            } else {
                unsigned char bytes[4];
                std::memcpy(bytes, &p, 4);
                EXPECT_EQ((Rgb{bytes[0], bytes[1], bytes[2]}), want);
                EXPECT_EQ(bytes[3], 255);
            }
        }
    }
}

TEST(Bitmap, FillRectIsClippedAndExclusiveAtTheFarEdge) {
    Bitmap b(20, 10);
    b.brush.color = packedColor(0, 200, 0);
    b.fillRect(-5, 3, 8, 6);
    EXPECT_EQ(at(b, 0, 3), (Rgb{0, 200, 0}));
    EXPECT_EQ(at(b, 7, 5), (Rgb{0, 200, 0}));
    EXPECT_EQ(at(b, 8, 5), kWhite);
    EXPECT_EQ(at(b, 7, 6), kWhite);
    EXPECT_EQ(at(b, 0, 2), kWhite);
    b.fillRect(15, 0, 40, 40);  // runs off the far corner
    EXPECT_EQ(at(b, 19, 9), (Rgb{0, 200, 0}));
}

TEST(Bitmap, FillRectOfWholeRowsFillsThoseRowsOnly) {
    // A fill the width of the picture ends with each row's last pixel,
    // whatever the width's remainder against a vector, and at its last row.
    for (const int width : {1, 3, 17, 33}) {
        Bitmap b(width, 8);
        b.brush.color = packedColor(0, 200, 0);
        b.fillRect(-4, 2, width + 4, 6);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(at(b, x, y), (y >= 2 && y < 6 ? Rgb{0, 200, 0} : kWhite))
                    << width << " wide, " << x << "," << y;
    }
}

TEST(Bitmap, EllipseFillsItsBoxWithAnOutlineInside) {
    Bitmap b = blackBitmap(40, 40);
    b.pen.color = red;
    b.brush.color = blue;
    b.ellipse(10, 20, 20, 30);  // a 10 x 10 box: pixels 10..19, 20..29

    // Row widths of a 10-pixel disc, symmetric top to bottom.
    const int widths[10] = {4, 8, 8, 10, 10, 10, 10, 8, 8, 4};
    for (int y = 20; y < 30; ++y) {
        int count = 0;
        for (int x = 0; x < 40; ++x) count += at(b, x, y) != kBlack;
        EXPECT_EQ(count, widths[y - 20]) << "row " << y;
        // Mirror symmetry about the box centre.
        for (int x = 10; x < 20; ++x) EXPECT_EQ(at(b, x, y), at(b, 29 - x, y)) << x << "," << y;
    }
    // Nothing outside the box: the far edges x2 and y2 are not part of it.
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(at(b, x, 19), kBlack);
        EXPECT_EQ(at(b, x, 30), kBlack);
    }
    for (int y = 0; y < 40; ++y) {
        EXPECT_EQ(at(b, 9, y), kBlack);
        EXPECT_EQ(at(b, 20, y), kBlack);
    }
    // The middle rows reach both sides of the box, outlined in the pen.
    EXPECT_EQ(at(b, 10, 24), kRed);
    EXPECT_EQ(at(b, 19, 25), kRed);
    // The top row is all outline; the centre is brush.
    for (int x = 13; x <= 16; ++x) EXPECT_EQ(at(b, x, 20), kRed);
    EXPECT_EQ(at(b, 15, 25), kBlue);
    EXPECT_EQ(at(b, 14, 24), kBlue);
    // One pixel of outline: the pixel inside an edge pixel is brush.
    EXPECT_EQ(at(b, 11, 24), kBlue);
    EXPECT_EQ(at(b, 14, 21), kBlue);
}

TEST(Bitmap, EllipseWithSwappedCornersIsTheSame) {
    Bitmap a = blackBitmap(30, 30), b = blackBitmap(30, 30);
    for (Bitmap* m : {&a, &b}) {
        m->pen.color = red;
        m->brush.color = blue;
    }
    a.ellipse(3, 4, 15, 13);
    b.ellipse(15, 13, 3, 4);
    EXPECT_EQ(imageView(a), imageView(b));
}

// Small boxes are worked out in 64-bit integers, large ones in 128: on either
// side of the change and up to the largest drawn, the pixels whose centres lie
// inside, outlined where a 4-neighbour does not.
TEST(Bitmap, EllipseOfAnySizeHoldsThePixelsWhoseCentresLieInside) {
    __extension__ using Wide = __int128;
    const std::int64_t sizes[][2] = {
        {1, 1},     {2, 3},     {12, 12},           {32767, 32768},        {32768, 32769},
        {32769, 5}, {3, 40000}, {1 << 24, 1 << 24}, {(1 << 24) - 1, 99999}};
    for (const auto& size : sizes) {
        const std::int64_t w = size[0], h = size[1];
        // The bitmap sees the left edge at mid-height, then the top edge.
        const std::int64_t corners[][2] = {{10, 32 - h / 2}, {32 - w / 2, 10}};
        for (const auto& corner : corners) {
            const std::int64_t x1 = corner[0], y1 = corner[1];
            Bitmap b = blackBitmap(64, 64);
            b.pen.color = red;
            b.brush.color = blue;
            b.ellipse(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x1 + w),
                      static_cast<int>(y1 + h));
            const auto in = [&](std::int64_t x, std::int64_t y) {
                if (x < x1 || x >= x1 + w || y < y1 || y >= y1 + h) return false;
                const Wide X = 2 * x + 1 - x1 - (x1 + w), Y = 2 * y + 1 - y1 - (y1 + h);
                return X * X * h * h + Y * Y * w * w <= Wide{w} * w * h * h;
            };
            int drawn = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const bool edge =
                        !in(x - 1, y) || !in(x + 1, y) || !in(x, y - 1) || !in(x, y + 1);
                    const Rgb want = !in(x, y) ? kBlack : edge ? kRed : kBlue;
                    ASSERT_EQ(at(b, x, y), want) << w << " x " << h << " box at (" << x1 << ", "
                                                 << y1 << "), pixel (" << x << ", " << y << ")";
                    drawn += want != kBlack;
                }
            EXPECT_GT(drawn, 0) << w << " x " << h;
        }
    }
}

TEST(Bitmap, LineVisitsEveryStepOfTheLongerAxis) {
    struct Case {
        Point a, b;
    };
    const Case cases[] = {{{2, 3}, {30, 11}},   {{30, 11}, {2, 3}}, {{5, 5}, {5, 25}},
                          {{20, 2}, {3, 29}},   {{0, 0}, {31, 31}}, {{8, 30}, {29, 1}},
                          {{12, 12}, {13, 30}}, {{1, 17}, {30, 17}}};
    for (const Case& c : cases) {
        Bitmap b = blackBitmap(32, 32);
        b.pen.color = white;
        const Point pts[2] = {c.a, c.b};
        b.polyline(pts, 2);
        const auto px = painted(b);
        const int steps = std::max(std::abs(c.b.x - c.a.x), std::abs(c.b.y - c.a.y));
        ASSERT_EQ(static_cast<int>(px.size()), steps + 1) << c.a.x << "," << c.a.y;
        EXPECT_EQ(at(b, c.a.x, c.a.y), kWhite);
        EXPECT_EQ(at(b, c.b.x, c.b.y), kWhite);
        // Each painted pixel lies within half a pixel of the exact line.
        const double dx = c.b.x - c.a.x, dy = c.b.y - c.a.y;
        for (const Point& p : px) {
            const bool xMajor = std::abs(dx) >= std::abs(dy);
            const double t = xMajor ? (p.x - c.a.x) / dx : (p.y - c.a.y) / dy;
            const double exact = xMajor ? c.a.y + t * dy : c.a.x + t * dx;
            EXPECT_LE(std::abs((xMajor ? p.y : p.x) - exact), 0.5);
        }
    }
}

TEST(Bitmap, PolylineJoinsItsPointsAndASinglePointIsOnePixel) {
    Bitmap b = blackBitmap(40, 40);
    b.pen.color = packedColor(0, 255, 0);
    const Point square[4] = {{5, 5}, {15, 5}, {15, 15}, {5, 15}};
    b.polyline(square, 4);
    EXPECT_EQ(painted(b).size(), 11u + 10u + 10u);  // shared corners count once
    EXPECT_EQ(at(b, 5, 15), (Rgb{0, 255, 0}));      // the last point is painted
    EXPECT_EQ(at(b, 5, 10), kBlack);                // not closed

    Bitmap one = blackBitmap(10, 10);
    one.pen.color = red;
    const Point same[4] = {{4, 6}, {4, 6}, {4, 6}, {4, 6}};
    one.polyline(same, 4);
    ASSERT_EQ(painted(one).size(), 1u);
    EXPECT_EQ(at(one, 4, 6), kRed);
}

// Drawing is clipped without moving a single pixel: a small bitmap shows
// exactly its window of the same drawing made on a bitmap large enough to hold
// it all.
TEST(Bitmap, ClippingKeepsThePixelsOfTheUnclippedDrawing) {
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> coord(-150, 250);
    constexpr int pad = 300, small = 100;
    for (int round = 0; round < 200; ++round) {
        Bitmap big = blackBitmap(small + 2 * pad, small + 2 * pad);
        Bitmap clip = blackBitmap(small, small);
        const Point a{coord(gen), coord(gen)}, c{coord(gen), coord(gen)};
        for (Bitmap* m : {&big, &clip}) {
            m->pen.color = red;
            m->brush.color = blue;
        }
        const Point pts[2] = {a, c};
        const Point shifted[2] = {{a.x + pad, a.y + pad}, {c.x + pad, c.y + pad}};
        if (round % 4 < 2) {
            clip.polyline(pts, 2);
            big.polyline(shifted, 2);
        } else {
            clip.ellipse(a.x, a.y, c.x, c.y);
            big.ellipse(a.x + pad, a.y + pad, c.x + pad, c.y + pad);
        }
        ASSERT_EQ(imageView(big).copy(pad, pad, small, small), imageView(clip))
            << "round " << round << ": " << a.x << "," << a.y << " " << c.x << "," << c.y;
    }
}

TEST(Bitmap, FarAwayEndsAreClippedNotWalked) {
    Bitmap b = blackBitmap(50, 20);
    b.pen.color = white;
    const Point pts[2] = {{-2000000000, 7}, {2000000000, 7}};
    b.polyline(pts, 2);
    for (int x = 0; x < 50; ++x) ASSERT_EQ(at(b, x, 7), kWhite) << x;
    EXPECT_EQ(painted(b).size(), 50u);
    const Point steep[2] = {{-2000000000, -2000000000}, {2000000000, 2000000000}};
    Bitmap d = blackBitmap(20, 20);
    d.pen.color = white;
    d.polyline(steep, 2);
    EXPECT_EQ(painted(d).size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(at(d, i, i), kWhite);
}

TEST(Bitmap, ACopyOfThePictureKeepsItsPixelsAndAViewFollows) {
    Bitmap b(10, 10);
    const QImage before = imageCopy(b), view = imageView(b);
    b.pen.color = black;
    const Point p[1] = {{3, 3}};
    b.polyline(p, 1);
    EXPECT_EQ(at(before, 3, 3), kWhite);
    EXPECT_EQ(at(view, 3, 3), kBlack);
    EXPECT_EQ(at(b, 3, 3), kBlack);
}

}  // namespace
}  // namespace tsim::test
