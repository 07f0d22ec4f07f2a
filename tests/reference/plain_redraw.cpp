#include "tests/reference/plain_redraw.h"

#include "render/ramp.h"
#include "render/redraw.h"
#include "render/rounding.h"

namespace tsim::reference {

void redraw(const SimState& s, Bitmap& bitmap) {
    // Everything but the tracers comes from the real drawing: only the
    // tracers are drawn in batches there.
    drawBackground(bitmap);
    drawHeater(s, bitmap);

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
    drawJets(s, bitmap);
}

}  // namespace tsim::reference
