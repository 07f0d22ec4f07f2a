#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/color.h"

namespace tsim {

// Streaks as a frame hands them to the bitmap, a block of tracers at a time:
// streak k is the polyline through (x[0][k], y[0][k]) .. (x[3][k], y[3][k]) in
// the packed colour colour[k] (low byte red, then green, then blue).
struct StreakRun {
    static constexpr int kMost = 64;
    // The drawing reads the coordinates and colours a whole vector at a time,
    // up to 16 past the last streak.
    static constexpr int kRoom = kMost + 16;
    int count = 0;
    std::int32_t x[4][kRoom] = {};
    std::int32_t y[4][kRoom] = {};
    std::uint32_t colour[kRoom] = {};
};

// The pixels of a picture as the streak drawing writes them: row y starts at
// origin + y * pitch (pitch in pixels); the pixels hold colours in `order`.
struct StreakPicture {
    Pixel* origin = nullptr;
    std::ptrdiff_t pitch = 0;
    int width = 0;
    int height = 0;
    PixelOrder order = PixelOrder::argbWord;

    // Whether every pixel offset the drawing lists fits 32 bits.
    bool listable() const;
};

// Room for the pixels of a run of streaks before they are written, kept from
// one frame to the next so that drawing allocates nothing.
struct StreakScratch {
    static constexpr int kListed = 4096;
    StreakScratch();
    std::vector<std::int32_t> offsets;
    std::vector<Pixel> colours;
};

// Draw the streaks of `run` from `first` on, in order, as long as each lies
// inside the picture. Returns the index of the first streak not drawn
// (run.count when all were): that one is for the caller to draw. Draws none
// of a picture that is not listable.
int drawInsideStreaks(const StreakPicture& picture, const StreakRun& run, int first,
                      StreakScratch& scratch);

}  // namespace tsim
