#pragma once

#include <cstddef>

#include "render/color.h"

namespace tsim {

// Set the n pixels from `to` on to `colour` (none when n <= 0).
void fillPixels(Pixel* to, int n, Pixel colour);

// Copy `rows` rows of `n` pixels each from `from` to `to`, whose rows are
// `fromPitch` and `toPitch` pixels apart. The copy bypasses the caches on its
// way to `to`: the target is a window's back buffer, which the platform hands
// on without this process reading it again.
void streamPixels(Pixel* to, std::ptrdiff_t toPitch, const Pixel* from, std::ptrdiff_t fromPitch,
                  int n, int rows);

}  // namespace tsim
