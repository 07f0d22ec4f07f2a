#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "render/color.h"
#include "render/streaks.h"

namespace tsim {

struct Point {
    int x = 0;
    int y = 0;
};

// Memory for a bitmap's pixels that something else lends it (memory a display
// server reads itself, say): room for width * height pixels, handed back
// through `giveBack` when the bitmap is gone.
struct LentPixels {
    Pixel* pixels = nullptr;
    std::function<void()> giveBack;
};

// An off-screen bitmap with its drawing surface. Like a canvas, the surface
// keeps its pen and brush from one drawing call to the next: callers set the
// colours they need and whatever they leave is there for the next call. The
// pen is always 1 pixel wide and solid; the brush always solid.
//
// The pixels are a plain buffer of 32-bit pixels in the order that whoever
// shows them takes as they are (the desktop's window image, a canvas's
// ImageData), row after row with no gap. Drawing writes straight into them (a
// frame holds up to 12000 streaks, far cheaper drawn here than through a
// general painter). Everything is clipped to the bitmap.
class Bitmap {
public:
    // A bitmap of the given size, all white; black pen, white brush. A size
    // with no pixels (a side of 0 or less) makes a bitmap of 0 x 0.
    Bitmap(int width, int height, PixelOrder order = PixelOrder::argbWord);
    // The same, its pixels in `memory` (which a bitmap of 0 x 0 leaves unused).
    Bitmap(int width, int height, PixelOrder order, LentPixels memory);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    Bitmap(Bitmap&&) = default;
    Bitmap& operator=(Bitmap&&) = default;

    int width() const { return width_; }
    int height() const { return height_; }
    PixelOrder order() const { return order_; }
    // The pixels, row y starting at pixels() + y * pitch().
    const Pixel* pixels() const { return pixels_; }
    std::ptrdiff_t pitch() const { return width_; }
    const Pixel* row(int y) const { return pixels() + static_cast<std::ptrdiff_t>(y) * pitch(); }
    Pixel pixel(int x, int y) const { return row(y)[x]; }
    // The colour of a pixel, whatever the order.
    PackedColor color(int x, int y) const { return toPackedColor(pixel(x, y), order_); }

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
    // The size (0 x 0 for a size with no pixels) and order, without pixels.
    Bitmap(int width, int height, PixelOrder order, std::nullptr_t);
    Pixel* rowToDraw(int y) { return pixels_ + static_cast<std::ptrdiff_t>(y) * pitch(); }
    Pixel toPixel(PackedColor c) const { return tsim::toPixel(c, order_); }
    void line(Point a, Point b, Pixel color);
    // The same pixels as line() for a line with both ends inside the bitmap.
    void insideLine(Point a, Point b, Pixel color);
    bool inside(const Point* points, int count) const;
    int width_ = 0;
    int height_ = 0;
    PixelOrder order_ = PixelOrder::argbWord;
    // Hands lent memory back when the bitmap goes.
    struct GiveBack {
        explicit GiveBack(std::function<void()> f) : giveBack(std::move(f)) {}
        GiveBack(const GiveBack&) = delete;
        GiveBack& operator=(const GiveBack&) = delete;
        ~GiveBack() {
            if (giveBack) giveBack();
        }
        std::function<void()> giveBack;
    };
    std::vector<Pixel> own_;  // the pixels, unless they are lent
    std::unique_ptr<GiveBack> lent_;
    Pixel* pixels_ = nullptr;
    StreakScratch scratch_;
};

}  // namespace tsim
