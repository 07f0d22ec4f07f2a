#include "tests/reference/plain_redraw.h"

#include <cmath>

#include "render/color.h"
#include "render/redraw.h"
#include "solver/fperror.h"

namespace tsim::reference {

namespace {

[[noreturn]] void invalidOperation() {
    throw FloatingPointError("Invalid floating point operation in redraw");
}

// Round: the nearest integer, halves to the even neighbour (the default
// rounding mode); a value with no 32-bit integer is an invalid operation.
int round32(double x) {
    const double r = std::nearbyint(x);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) invalidOperation();
    return static_cast<int>(r);
}

// Trunc: towards zero, checked the same way.
int trunc32(double x) {
    const double t = std::trunc(x);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) invalidOperation();
    return static_cast<int>(t);
}

// The speed ramp, range by range; below 0 (which no speed measure gives) as 0.
PackedColor ramp(int v) {
    if (v < 0) return packedColor(0, 0, 0);
    if (v <= 255) return packedColor(v, 0, 0);
    if (v <= 510) return packedColor(255, v - 255, 0);
    if (v <= 766) return packedColor(255, 255, v - 511);
    return packedColor(255, 255, 255);
}

}  // namespace

void redraw(const SimState& s, Bitmap& bitmap) {
    // Everything but the tracers comes from the real drawing: only the
    // tracers are drawn in batches there.
    drawBackground(bitmap);
    drawHeater(s, bitmap);

    // Tracers, each a streak through its current and three earlier positions.
    bitmap.pen.color = packedColor(255, 0, 0);
    for (int k = 1; k <= s.markerN; ++k) {
        const double speed = s.markervel[k];
        // Skip speeds at or above the real number 3.8: the double written 3.8
        // lies just below it, so those are the doubles above that one.
        if (speed > 3.8) continue;
        bitmap.pen.color = ramp(trunc32(speed * 230));
        const double xs[4] = {s.markerx[k], s.markerxold[k], s.markerxold2[k], s.markerxold3[k]};
        const double ys[4] = {s.markery[k], s.markeryold[k], s.markeryold2[k], s.markeryold3[k]};
        Point streak[4];
        for (int n = 0; n < 4; ++n) streak[n] = {round32(xs[n]), round32(ys[n])};
        bitmap.polyline(streak, 4);
    }

    // Jets, over everything; their outline keeps the last streak's colour.
    drawJets(s, bitmap);
}

}  // namespace tsim::reference
