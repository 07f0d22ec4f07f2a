#include "render/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "render/copy.h"
#include "render/walk.h"

namespace tsim {

namespace {

__extension__ using Wide = __int128;

// The pixels x of one row of an ellipse: left..right, empty when left > right.
struct Span {
    std::int64_t left = 1;
    std::int64_t right = 0;
    bool contains(std::int64_t x) const { return left <= x && x <= right; }
};

// The row y of the ellipse inscribed in the box x1..x2 (exclusive) by y1..y2
// (exclusive). Pixel (x, y) belongs when its centre lies inside; in doubled
// coordinates relative to the box centre, X = 2x + 1 - x1 - x2 and
// Y = 2y + 1 - y1 - y2, that is X^2 h^2 + Y^2 w^2 <= w^2 h^2, all exact in the
// integer type I and its floating-point estimate F.
template <class I, class F>
Span ellipseRowIn(std::int64_t x1, std::int64_t x2, std::int64_t y1, std::int64_t y2,
                  std::int64_t y) {
    if (y < y1 || y >= y2) return {};
    const I w = x2 - x1, h = y2 - y1;
    const I Y = 2 * y + 1 - y1 - y2;
    const I rhs = w * w * h * h - Y * Y * w * w;
    if (rhs < 0) return {};
    const I hh = h * h;
    // Largest X with X^2 h^2 <= rhs: estimate, then settle exactly.
    auto X = static_cast<I>(std::sqrt(static_cast<F>(rhs) / static_cast<F>(hh)));
    while ((X + 1) * (X + 1) * hh <= rhs) ++X;
    while (X > 0 && X * X * hh > rhs) --X;
    // X runs over numbers of the parity of w + 1 only.
    if (((X ^ (w + 1)) & 1) != 0) --X;
    if (X < 0) return {};
    const I sum = x1 + x2;
    return {static_cast<std::int64_t>((-X - 1 + sum) / 2),
            static_cast<std::int64_t>((X - 1 + sum) / 2)};
}

// Boxes up to this size have every product above within 64 bits (the discs
// of a frame are a few pixels across); larger ones take 128.
constexpr std::int64_t smallBox = std::int64_t{1} << 15;

Span ellipseRow(std::int64_t x1, std::int64_t x2, std::int64_t y1, std::int64_t y2,
                std::int64_t y) {
    if (x2 - x1 <= smallBox && y2 - y1 <= smallBox)
        return ellipseRowIn<std::int64_t, double>(x1, x2, y1, y2, y);
    return ellipseRowIn<Wide, long double>(x1, x2, y1, y2, y);
}

}  // namespace

Bitmap::Bitmap(int width, int height, PixelOrder order, std::nullptr_t)
    : width_(width > 0 && height > 0 ? width : 0),
      height_(width > 0 && height > 0 ? height : 0),
      order_(order) {}

Bitmap::Bitmap(int width, int height, PixelOrder order) : Bitmap(width, height, order, nullptr) {
    own_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_),
                toPixel(white));
    pixels_ = own_.data();
}

Bitmap::Bitmap(int width, int height, PixelOrder order, LentPixels memory)
    : Bitmap(width, height, order, nullptr) {
    lent_ = std::make_unique<GiveBack>(std::move(memory.giveBack));
    if (width_ == 0) return;
    pixels_ = memory.pixels;
    const Pixel c = toPixel(white);
    for (int y = 0; y < height_; ++y) fillPixels(rowToDraw(y), width_, c);
}

void Bitmap::fillRect(int x1, int y1, int x2, int y2) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, width());
    y2 = std::min(y2, height());
    if (x1 >= x2 || y1 >= y2) return;
    const Pixel c = toPixel(brush.color);
    for (int y = y1; y < y2; ++y) fillPixels(rowToDraw(y) + x1, x2 - x1, c);
}

void Bitmap::ellipse(int x1, int y1, int x2, int y2) {
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    // Boxes far beyond any screen are not drawn (this keeps the exact
    // arithmetic above within 128 bits).
    constexpr std::int64_t largest = std::int64_t{1} << 24;
    if (std::int64_t{x2} - x1 > largest || std::int64_t{y2} - y1 > largest) return;
    const int top = std::max(y1, 0), bottom = std::min(y2, height());
    if (top >= bottom || x1 >= width() || x2 <= 0) return;
    const Pixel outline = toPixel(pen.color), fill = toPixel(brush.color);
    Span above = ellipseRow(x1, x2, y1, y2, top - 1);
    Span here = ellipseRow(x1, x2, y1, y2, top);
    for (int y = top; y < bottom; ++y) {
        const Span below = ellipseRow(x1, x2, y1, y2, y + 1);
        const std::int64_t left = std::max<std::int64_t>(here.left, 0);
        const std::int64_t right = std::min<std::int64_t>(here.right, width() - 1);
        Pixel* line = rowToDraw(y);
        for (std::int64_t x = left; x <= right; ++x) {
            const bool edge =
                x == here.left || x == here.right || !above.contains(x) || !below.contains(x);
            line[x] = edge ? outline : fill;
        }
        above = here;
        here = below;
    }
}

bool Bitmap::inside(const Point* points, int count) const {
    bool in = true;
    for (int n = 0; n < count; ++n)
        in &= static_cast<unsigned>(points[n].x) < static_cast<unsigned>(width_)
              && static_cast<unsigned>(points[n].y) < static_cast<unsigned>(height_);
    return in;
}

void Bitmap::polyline(const Point* points, int count) {
    if (count <= 0) return;
    const Pixel c = toPixel(pen.color);
    if (count == 1) {
        line(points[0], points[0], c);
        return;
    }
    const bool in = inside(points, count);
    for (int n = 1; n < count; ++n) {
        if (in)
            insideLine(points[n - 1], points[n], c);
        else
            line(points[n - 1], points[n], c);
    }
}

void Bitmap::streaks(const StreakRun& run) {
    if (run.count <= 0) return;
    const StreakPicture picture{pixels_, pitch(), width_, height_, order_};
    for (int k = drawInsideStreaks(picture, run, 0, scratch_); k < run.count;
         k = drawInsideStreaks(picture, run, k + 1, scratch_)) {
        // A streak reaching beyond the bitmap (or any, in a bitmap too large
        // for the list).
        const Point q[4] = {{run.x[0][k], run.y[0][k]},
                            {run.x[1][k], run.y[1][k]},
                            {run.x[2][k], run.y[2][k]},
                            {run.x[3][k], run.y[3][k]}};
        const Pixel c = toPixel(run.colour[k]);
        if (inside(q, 4)) {
            insideLine(q[0], q[1], c);
            insideLine(q[1], q[2], c);
            insideLine(q[2], q[3], c);
        } else {
            line(q[0], q[1], c);
            line(q[1], q[2], c);
            line(q[2], q[3], c);
        }
    }
    pen.color = run.colour[run.count - 1];
}

void Bitmap::insideLine(Point a, Point b, Pixel color) {
    walkLine(rowToDraw(a.y) + a.x, pitch(), b.x - a.x, b.y - a.y, color);
}

// A straight line from a to b, both ends included. Along the longer axis
// every pixel is visited; the other coordinate is the nearest to the exact
// line (halves move away from a). Only the steps whose long-axis coordinate
// lies inside the bitmap are walked, so far-away ends cost nothing.
void Bitmap::line(Point a, Point b, Pixel color) {
    // The usual case, both ends inside: no clipping.
    if (const Point ends[2] = {a, b}; inside(ends, 2)) {
        insideLine(a, b, color);
        return;
    }
    const std::int64_t dx = std::int64_t{b.x} - a.x, dy = std::int64_t{b.y} - a.y;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const std::int64_t len = xMajor ? std::abs(dx) : std::abs(dy);    // steps
    const std::int64_t minor = xMajor ? std::abs(dy) : std::abs(dx);  // rise over them
    const int stepM = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int stepN = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const std::int64_t twoLen = 2 * len, twoMinor = 2 * minor;

    const std::int64_t m0 = xMajor ? a.x : a.y, n0 = xMajor ? a.y : a.x;
    const std::int64_t sizeM = xMajor ? width_ : height_, sizeN = xMajor ? height_ : width_;
    std::int64_t first = 0, last = len;
    if (stepM > 0) {
        first = std::max(first, -m0);
        last = std::min(last, sizeM - 1 - m0);
    } else {
        first = std::max(first, m0 - (sizeM - 1));
        last = std::min(last, m0);
    }
    if (first > last) return;

    // Minor offset at step i: floor((2 i minor + len) / (2 len)).
    std::int64_t offset = 0, rest = len;
    if (first > 0) {
        const Wide q = Wide{2} * first * minor + len;
        offset = static_cast<std::int64_t>(q / twoLen);
        rest = static_cast<std::int64_t>(q % twoLen);
    }
    for (std::int64_t i = first; i <= last; ++i) {
        const std::int64_t m = m0 + stepM * i, n = n0 + stepN * offset;
        if (n >= 0 && n < sizeN) {
            if (xMajor)
                rowToDraw(static_cast<int>(n))[m] = color;
            else
                rowToDraw(static_cast<int>(m))[n] = color;
        }
        rest += twoMinor;
        if (rest >= twoLen) {
            rest -= twoLen;
            ++offset;
        }
    }
}

}  // namespace tsim
