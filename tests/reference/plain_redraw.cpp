#include "plain_redraw.h"

#include "render/redraw.h"

namespace tsim::reference {

namespace {
constexpr int heaterHalfSize = 6;
constexpr int jetHalfSize = 5;
constexpr double temperatureToRed = 25;
constexpr double speedToRamp = 230;
}  // namespace

void redraw(const SimState& s, Bitmap& bitmap) {
    // Background.
    bitmap.brush.color = black;
    const Point topLeft = bitmap.clipTopLeft(), bottomRight = bitmap.clipBottomRight();
    bitmap.fillRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);

    // Heater strip: the two bottom rows of the thirteen middle columns, black
    // outlines, red by temperature.
    bitmap.pen.color = black;
    const int h = s.Mv / 2;
    for (int a = h - 6; a <= h + 6; ++a) {
        for (int b = s.Nv - 1; b <= s.Nv; ++b) {
            // Tanks too small to hold the whole strip draw what they have.
            if (a < 0 || a > s.Mv || b < 0) continue;
            const int c = truncToInt(s.temperature[a][b] * temperatureToRed, "redraw");
            bitmap.brush.color = static_cast<PackedColor>(c);
            const int x = a * s.decim, y = b * s.decim;
            bitmap.ellipse(x - heaterHalfSize, y - heaterHalfSize, x + heaterHalfSize,
                           y + heaterHalfSize);
        }
    }

    // Tracers, each a streak through its current and three earlier positions.
    bitmap.pen.color = red;
    for (int k = 1; k <= s.markerN; ++k) {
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

    // Jets, over everything; their outline keeps the last streak's colour.
    bitmap.brush.color = blue;
    bitmap.ellipse(s.inposx - jetHalfSize, s.inposy - jetHalfSize, s.inposx + jetHalfSize,
                   s.inposy + jetHalfSize);
    bitmap.ellipse(s.inposx2 - jetHalfSize, s.inposy2 - jetHalfSize, s.inposx2 + jetHalfSize,
                   s.inposy2 + jetHalfSize);
}

}  // namespace tsim::reference
