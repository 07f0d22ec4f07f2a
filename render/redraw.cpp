#include "render/redraw.h"

#include <algorithm>

#include "solver/fperror.h"

namespace tsim {

namespace {
constexpr int heaterHalfSize = 6;
constexpr int jetHalfSize = 5;
constexpr double temperatureToRed = 25;
}  // namespace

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
        long long fit = 1;
        for (int k = first; k <= last; ++k)
            fit &= fitsTrunc(speed[k] * speedToRamp) & fitsRound(x0[k]) & fitsRound(y0[k])
                   & fitsRound(x1[k]) & fitsRound(y1[k]) & fitsRound(x2[k]) & fitsRound(y2[k])
                   & fitsRound(x3[k]) & fitsRound(y3[k]);
        if (!fit) {
            drawTracersOneByOne(s, bitmap, first, last);
            continue;
        }
        for (int m = 0; m < n; ++m) {
            const int k = first + m;
            ramp[m] = static_cast<int>(speed[k] * speedToRamp);
            px[0][m] = roundUnchecked(x0[k]);
            py[0][m] = roundUnchecked(y0[k]);
            px[1][m] = roundUnchecked(x1[k]);
            py[1][m] = roundUnchecked(y1[k]);
            px[2][m] = roundUnchecked(x2[k]);
            py[2][m] = roundUnchecked(y2[k]);
            px[3][m] = roundUnchecked(x3[k]);
            py[3][m] = roundUnchecked(y3[k]);
        }
        // Keep the streaks drawn (as in drawTracersOneByOne): every tracer is
        // written at the next place, which only a drawn one takes up.
        int drawn = 0;
        for (int m = 0; m < n; ++m) {
            colours[drawn] = rampColor(ramp[m]);
            for (int q = 0; q < 4; ++q) points[4 * drawn + q] = {px[q][m], py[q][m]};
            drawn += !(speed[first + m] > speedCutOff);
        }
        bitmap.streaks(points, colours, drawn);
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
