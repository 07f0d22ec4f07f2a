#include "render/redraw.h"

#include <algorithm>

#include "render/ramp.h"
#include "render/rounding.h"
#include "solver/model.h"

namespace tsim {

namespace {
constexpr int heaterHalfSize = 6;
constexpr int jetHalfSize = 5;
constexpr double temperatureToRed = 25;
}  // namespace

namespace {

// The tracers go in blocks: vector code rounds the positions and works out the
// colours of a whole block, and one call draws the block's streaks. A block
// holding a value that has no integer (whose error must come at that tracer,
// after the ones before it are drawn) is drawn tracer by tracer with every
// value checked instead.
constexpr int tracerBlock = StreakRun::kMost;

void drawTracersOneByOne(const SimState& s, Bitmap& bitmap, int first, int last) {
    for (int k = first; k <= last; ++k) {
        const double speed = s.markervel[k];
        // Skip speeds at or above the real number 3.8. The double written 3.8
        // lies just below it, so the first double that qualifies is the next
        // one up: exactly the doubles greater than the double 3.8.
        if (speed > speedCutOff) continue;
        bitmap.pen.color = rampColor(truncToInt(speed * speedToRamp, "redraw"));
        const Point streak[4] = {
            {roundToInt(s.markerx[k], "redraw"), roundToInt(s.markery[k], "redraw")},
            {roundToInt(s.markerxold[k], "redraw"), roundToInt(s.markeryold[k], "redraw")},
            {roundToInt(s.markerxold2[k], "redraw"), roundToInt(s.markeryold2[k], "redraw")},
            {roundToInt(s.markerxold3[k], "redraw"), roundToInt(s.markeryold3[k], "redraw")},
        };
        bitmap.polyline(streak, 4);
    }
}

void drawTracers(const SimState& s, Bitmap& bitmap) {
    StreakRun run;
    for (int first = 1; first <= s.markerN; first += tracerBlock) {
        const int last = std::min(s.markerN, first + tracerBlock - 1);
        if (roundStreaks(s, first, last - first + 1, run))
            bitmap.streaks(run);
        else
            drawTracersOneByOne(s, bitmap, first, last);
    }
}

}  // namespace

void drawBackground(Bitmap& bitmap) {
    bitmap.brush.color = black;
    const Point topLeft = bitmap.clipTopLeft(), bottomRight = bitmap.clipBottomRight();
    bitmap.fillRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

void drawHeater(const SimState& s, Bitmap& bitmap) {
    bitmap.pen.color = black;
    for (int a = model::heaterFirstColumn(s.Mv); a <= model::heaterLastColumn(s.Mv); ++a) {
        for (int b = s.Nv - model::heaterRows + 1; b <= s.Nv; ++b) {
            // Tanks too small to hold the whole strip draw what they have.
            if (a < 0 || a > s.Mv || b < 0) continue;
            const int c = truncToInt(s.temperature[a][b] * temperatureToRed, "redraw");
            bitmap.brush.color = static_cast<PackedColor>(c);
            const int x = a * s.decim, y = b * s.decim;
            bitmap.ellipse(x - heaterHalfSize, y - heaterHalfSize, x + heaterHalfSize,
                           y + heaterHalfSize);
        }
    }
}

void drawJets(const SimState& s, Bitmap& bitmap) {
    bitmap.brush.color = blue;
    bitmap.ellipse(s.inposx - jetHalfSize, s.inposy - jetHalfSize, s.inposx + jetHalfSize,
                   s.inposy + jetHalfSize);
    bitmap.ellipse(s.inposx2 - jetHalfSize, s.inposy2 - jetHalfSize, s.inposx2 + jetHalfSize,
                   s.inposy2 + jetHalfSize);
}

void redraw(const SimState& s, Bitmap& bitmap) {
    drawBackground(bitmap);
    drawHeater(s, bitmap);

    // Tracers, each a streak through its current and three earlier positions.
    bitmap.pen.color = red;
    drawTracers(s, bitmap);

    // Jets, over everything; their outline keeps the last streak's colour.
    drawJets(s, bitmap);
}

}  // namespace tsim
