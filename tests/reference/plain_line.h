#pragma once

#include <cstdint>
#include <vector>

// A picture drawn one pixel at a time: the plain version of the streak drawing,
// for comparing the bitmap's faster line drawing against.
namespace tsim::reference {

struct PlainPicture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // row by row

    PlainPicture(int w, int h, std::uint32_t fill)
        : width(w), height(h), pixels(std::size_t(w) * h, fill) {}

    // Connected lines through the points in order, every point included. Along
    // the longer axis each step is a pixel; the other coordinate is the one
    // nearest the exact line, halves away from the line's first point. Pixels
    // outside the picture are left out.
    void polyline(const int* xs, const int* ys, int count, std::uint32_t colour);
};

}  // namespace tsim::reference
