#pragma once

#include <cstddef>
#include <limits>

#include "render/color.h"

namespace tsim {

// The pixels of a straight line from p to the pixel dx across and dy down
// from it, both ends included, in a picture whose rows are `pitch` pixels
// apart; both ends must lie inside the picture. Along the longer axis every
// pixel is visited; the other coordinate is the nearest to the exact line
// (halves move away from the start). Found without a branch per pixel:
// whether a pixel steps along the shorter axis is as good as random to the
// branch predictor.
inline void walkLine(Pixel* p, std::ptrdiff_t pitch, int dx, int dy, Pixel color) {
    const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    // Chosen by masks, not branches: which axis is the longer is as good as
    // random from one line to the next.
    const std::ptrdiff_t xMajor = -static_cast<std::ptrdiff_t>(adx >= ady);  // all ones or none
    const std::ptrdiff_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -pitch : pitch;
    const std::ptrdiff_t alongM = (sx & xMajor) | (sy & ~xMajor);
    const std::ptrdiff_t alongN = (sy & xMajor) | (sx & ~xMajor);
    const std::ptrdiff_t len = (adx & xMajor) | (ady & ~xMajor);
    const std::ptrdiff_t twoLen = 2 * len, twoMinor = 2 * ((ady & xMajor) | (adx & ~xMajor));
    // The step along the shorter axis comes when the running rest reaches
    // twoLen; d is rest - twoLen, so its sign bit gives the step as a mask.
    std::ptrdiff_t d = len - twoLen;
    for (std::ptrdiff_t i = 0; i < len; ++i) {
        *p = color;
        p += alongM;
        d += twoMinor;
        // The sign bit spread over the word, whatever its width (32 bits on
        // some machines); all ones once d >= 0.
        const std::ptrdiff_t step = ~(d >> std::numeric_limits<std::ptrdiff_t>::digits);
        d -= twoLen & step;
        p += alongN & step;
    }
    *p = color;
}

}  // namespace tsim
