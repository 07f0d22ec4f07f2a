#include "render/redraw.h"

#include <algorithm>

#include "solver/fperror.h"

namespace tsim {

namespace {
constexpr int heaterHalfSize = 6;
constexpr int jetHalfSize = 5;
constexpr double temperatureToRed = 25;
constexpr double speedToRamp = 230;
}  // namespace

PackedColor rampColor(int v) {
    if (v < 256) return static_cast<PackedColor>(std::max(v, 0));
    if (v < 511) return static_cast<PackedColor>(v - 255) * 256 + 255;
    if (v < 767) return static_cast<PackedColor>(v - 511) * 65536 + 65535;
    return white;
}

void throwInvalidOperation(const char* where) {
    throw FloatingPointError(std::string("Invalid floating point operation in ") + where);
}

namespace {

// The tracers go in blocks: one loop the compiler turns into vector code rounds
// the positions and works out the colours of a whole block, and one call draws
// the block's streaks. A block holding a value that has no integer (whose error
// must come at that tracer, after the ones before it are drawn) is drawn tracer
// by tracer with every value checked instead.
constexpr int tracerBlock = 64;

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

// roundToInt, truncToInt and rampColor for values that pass the checks.
inline int roundChecked(double x) {
    constexpr double shift = 6755399441055744.0;
    return static_cast<int>((x + shift) - shift);
}
// 1 when x has no 32-bit result (as wide as a double, so a vector of checks
// lines up with the vector of values).
inline long long noRound(double x) { return !(x >= -2147483648.5) | !(x < 2147483647.5); }
inline long long noTrunc(double x) { return !(x > -2147483649.0) | !(x < 2147483648.0); }
inline PackedColor rampChecked(int v) {
    const int low = v < 0 ? 0 : v;
    const int toYellow = (v - 255) * 256 + 255, toWhite = (v - 511) * 65536 + 65535;
    return static_cast<PackedColor>(v < 256   ? low
                                    : v < 511 ? toYellow
                                    : v < 767 ? toWhite
                                              : static_cast<int>(white));
}

void drawTracers(const SimState& s, Bitmap& bitmap) {
    const double* __restrict speed = s.markervel.data();
    const double* __restrict x0 = s.markerx.data();
    const double* __restrict y0 = s.markery.data();
    const double* __restrict x1 = s.markerxold.data();
    const double* __restrict y1 = s.markeryold.data();
    const double* __restrict x2 = s.markerxold2.data();
    const double* __restrict y2 = s.markeryold2.data();
    const double* __restrict x3 = s.markerxold3.data();
    const double* __restrict y3 = s.markeryold3.data();
    int px[4][tracerBlock], py[4][tracerBlock], ramp[tracerBlock];
    Point points[4 * tracerBlock];
    PackedColor colours[tracerBlock];
    for (int first = 1; first <= s.markerN; first += tracerBlock) {
        const int last = std::min(s.markerN, first + tracerBlock - 1);
        const int n = last - first + 1;
        // Skipped tracers are checked too: the fast loop converts every value.
        long long bad = 0;
        for (int k = first; k <= last; ++k)
            bad |= noTrunc(speed[k] * speedToRamp) | noRound(x0[k]) | noRound(y0[k]) |
                   noRound(x1[k]) | noRound(y1[k]) | noRound(x2[k]) | noRound(y2[k]) |
                   noRound(x3[k]) | noRound(y3[k]);
        if (bad) {
            drawTracersOneByOne(s, bitmap, first, last);
            continue;
        }
        for (int m = 0; m < n; ++m) {
            const int k = first + m;
            ramp[m] = static_cast<int>(speed[k] * speedToRamp);
            px[0][m] = roundChecked(x0[k]);
            py[0][m] = roundChecked(y0[k]);
            px[1][m] = roundChecked(x1[k]);
            py[1][m] = roundChecked(y1[k]);
            px[2][m] = roundChecked(x2[k]);
            py[2][m] = roundChecked(y2[k]);
            px[3][m] = roundChecked(x3[k]);
            py[3][m] = roundChecked(y3[k]);
        }
        // Keep the streaks drawn (as in drawTracersOneByOne): every tracer is
        // written at the next place, which only a drawn one takes up.
        int drawn = 0;
        for (int m = 0; m < n; ++m) {
            colours[drawn] = rampChecked(ramp[m]);
            for (int q = 0; q < 4; ++q) points[4 * drawn + q] = {px[q][m], py[q][m]};
            drawn += !(speed[first + m] > speedCutOff);
        }
        bitmap.streaks(points, colours, drawn);
    }
}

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
    drawTracers(s, bitmap);

    // Jets, over everything; their outline keeps the last streak's colour.
    bitmap.brush.color = blue;
    bitmap.ellipse(s.inposx - jetHalfSize, s.inposy - jetHalfSize, s.inposx + jetHalfSize,
                   s.inposy + jetHalfSize);
    bitmap.ellipse(s.inposx2 - jetHalfSize, s.inposy2 - jetHalfSize, s.inposx2 + jetHalfSize,
                   s.inposy2 + jetHalfSize);
}

}  // namespace tsim
