#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QRgb>

namespace tsim {

struct Point;

// The pixels of a picture as the streak drawing writes them: row y starts at
// origin + y * pitch (pitch in pixels).
struct StreakPicture {
    QRgb* origin = nullptr;
    std::ptrdiff_t pitch = 0;
    int width = 0;
    int height = 0;

    // Whether every pixel offset the drawing lists fits 32 bits.
    bool listable() const;
};

// Room for the pixels of a run of streaks before they are written, kept from
// one frame to the next so that drawing allocates nothing.
struct StreakScratch {
    static constexpr int kListed = 4096;
    StreakScratch();
    std::vector<std::int32_t> offsets;
    std::vector<QRgb> colours;
};

// Draw streaks from the first on, in order, as long as each lies inside the
// picture and none of its lines is 16 or more steps long: streak k is the
// polyline through points[4k..4k+3] in the packed colour colours[k]. Returns
// how many were drawn: the rest (from the first that is not such a streak) are
// for the caller to draw. Draws none of a picture that is not listable.
int drawShortStreaks(const StreakPicture& picture, const Point* points,
                     const std::uint32_t* colours, int count, StreakScratch& scratch);

}  // namespace tsim
