#pragma once

#include <cstddef>

#include <QImage>

#include "render/color.h"
#include "render/streaks.h"

namespace tsim {

struct Point {
    int x = 0;
    int y = 0;
};

// An off-screen bitmap with its drawing surface. Like a canvas, the surface
// keeps its pen and brush from one drawing call to the next: callers set the
// colours they need and whatever they leave is there for the next call. The
// pen is always 1 pixel wide and solid; the brush always solid.
//
// Drawing writes straight into the image's scan lines (a frame holds up to
// 12000 streaks, far cheaper drawn here than through a general painter).
// Everything is clipped to the bitmap.
class Bitmap {
public:
    // A bitmap of the given size, all white; black pen, white brush.
    Bitmap(int width, int height);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    Bitmap(Bitmap&&) = default;
    Bitmap& operator=(Bitmap&&) = default;

    int width() const { return width_; }
    int height() const { return height_; }
    const QImage& image() const { return image_; }
    QRgb pixel(int x, int y) const { return image_.pixel(x, y); }

    struct Pen {
        PackedColor color = black;
    } pen;
    struct Brush {
        PackedColor color = white;
    } brush;

    // The surface's clip rectangle: the whole bitmap, as (left, top) and the
    // exclusive (right, bottom).
    Point clipTopLeft() const { return {0, 0}; }
    Point clipBottomRight() const { return {width(), height()}; }

    // Fill the pixels from (x1, y1) up to, not including, (x2, y2) with the brush.
    void fillRect(int x1, int y1, int x2, int y2);

    // The ellipse inscribed in the box from (x1, y1) to (x2, y2): the box
    // covers pixels x1..x2-1 and y1..y2-1, a pixel belongs to the ellipse when
    // its centre lies inside, and the ellipse's edge pixels (those with a
    // 4-neighbour outside it) take the pen colour, the others the brush.
    void ellipse(int x1, int y1, int x2, int y2);

    // Connected straight lines through the points in order, every point
    // included, so a single point (or several equal ones) paints one pixel.
    void polyline(const Point* points, int count);

    // The streaks of `run`, in order: the same pixels as setting the pen to
    // each one's colour and drawing it with polyline(); the pen keeps the last
    // colour.
    void streaks(const StreakRun& run);

private:
    // Start writing: a copy of image() handed out earlier keeps its pixels.
    void detach() { bits_ = image_.bits(); }
    // Pixels from one row to the next.
    std::ptrdiff_t pitch() const { return stride_ / static_cast<std::ptrdiff_t>(sizeof(QRgb)); }
    QRgb* row(int y) {
        return reinterpret_cast<QRgb*>(bits_ + static_cast<std::ptrdiff_t>(y) * stride_);
    }
    void line(Point a, Point b, QRgb color);
    // The same pixels as line() for a line with both ends inside the bitmap.
    void insideLine(Point a, Point b, QRgb color);
    bool inside(const Point* points, int count) const;
    QImage image_;
    int width_ = 0;
    int height_ = 0;
    uchar* bits_ = nullptr;
    std::ptrdiff_t stride_ = 0;
    StreakScratch scratch_;
};

}  // namespace tsim
