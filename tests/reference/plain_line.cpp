/*
 * Draws connected lines one pixel at a time in integer arithmetic. polyline hands each pair of
 * neighbouring points to line, which computes every pixel and drops those outside the picture, so
 * clipping shifts nothing.
 */
#include "tests/reference/plain_line.h"

#include <cstdlib>

namespace tsim::reference {

namespace {

void line(PlainPicture& p, long ax, long ay, long bx, long by, std::uint32_t colour) {
    const long dx = bx - ax, dy = by - ay;
    const bool xMajor = std::labs(dx) >= std::labs(dy);
    const long len = xMajor ? std::labs(dx) : std::labs(dy);
    const long minor = xMajor ? std::labs(dy) : std::labs(dx);
    const long stepM = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const long stepN = (xMajor ? dy : dx) < 0 ? -1 : 1;
    // With len 4 and minor 2 the offsets run 0, 1, 1, 2, 2.
    for (long i = 0; i <= len; ++i) {
        // Nearest to i * minor / len, halves away from the start.
        const long offset = len == 0 ? 0 : (2 * i * minor + len) / (2 * len);
        const long x = xMajor ? ax + stepM * i : ax + stepN * offset;
        const long y = xMajor ? ay + stepN * offset : ay + stepM * i;
        if (x >= 0 && x < p.width && y >= 0 && y < p.height)
            p.pixels[std::size_t(y) * p.width + std::size_t(x)] = colour;
    }
}

}  // namespace

void PlainPicture::polyline(const int* xs, const int* ys, int count, std::uint32_t colour) {
    if (count <= 0) return;
    // The loop below needs two points, so a lone one becomes a line of length 0.
    if (count == 1) line(*this, xs[0], ys[0], xs[0], ys[0], colour);
    for (int n = 1; n < count; ++n) line(*this, xs[n - 1], ys[n - 1], xs[n], ys[n], colour);
}

}  // namespace tsim::reference
