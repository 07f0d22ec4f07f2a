/*
 * Each test sets up a small simulation state by hand, draws one frame through redraw and probes
 * single pixels of the bitmap. Together they fix the drawing order, which decides what covers
 * what: background, heater discs, tracer streaks in index order, jets last. They also fix the pen
 * and brush a frame leaves behind, since the jets' outline takes its colour from the pen. The
 * number conversions beneath, rounding for positions and truncation for colours, are tested
 * directly too, up to the limits of int.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>

#include "pixels.h"
#include "render/picture.h"
#include "render/qimage.h"
#include "render/ramp.h"
#include "render/redraw.h"
#include "render/rounding.h"
#include "solver/controls.h"
#include "solver/fperror.h"
#include "tests/support/tank.h"

namespace tsim::test {
namespace {

// The full-size tank with a few tracers the test places by hand, and the
// off-screen bitmap.
struct Scene {
    // Tracers are numbered from 1, so a scene with 3 markers takes k from 1 to 3.
    explicit Scene(int markers = 0) : tank(Layout{1283, 745, markers}) {}

    // Tracer k with all four positions at (x, y): a streak of one point.
    void point(int k, double x, double y, double speed) {
        streak(k, {x, y}, {x, y}, {x, y}, {x, y}, speed);
    }
    struct P {
        double x, y;
    };
    // The positions run from newest to oldest, and redraw joins them in that order with an open
    // line.
    void streak(int k, P now, P old, P old2, P old3, double speed) {
        SimState& s = tank.sim;
        s.markerx[k] = now.x, s.markery[k] = now.y;
        s.markerxold[k] = old.x, s.markeryold[k] = old.y;
        s.markerxold2[k] = old2.x, s.markeryold2[k] = old2.y;
        s.markerxold3[k] = old3.x, s.markeryold3[k] = old3.y;
        s.markervel[k] = speed;
    }
    void draw() { redraw(tank.sim, bitmap); }

    Tank tank;
    // The same bitmap serves repeated draw() calls, so a second frame meets the pen and brush of
    // the first.
    Bitmap bitmap{bitmapWidth, bitmapHeight};
};

// A speed measure whose ramp index Trunc(speed * 230) is v.
double speedFor(int v) { return (v + 0.5) / 230; }

// Two boxes of 10 by 10 pixels: rows 379 to 388, columns 45 to 54 and 1228 to 1237. The upper
// bounds are exclusive.
bool insideJetBox(int x, int y) {
    return y >= 379 && y < 389 && ((x >= 45 && x < 55) || (x >= 1228 && x < 1238));
}

TEST(Redraw, BlackTankWithTheJetsOnTop) {
    Scene scene;
    scene.draw();
    const Bitmap& b = scene.bitmap;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (!insideJetBox(x, y)) {
                ASSERT_EQ(at(b, x, y), kBlack) << x << "," << y;
            }
    EXPECT_EQ(at(b, 50, 384), kBlue);
    EXPECT_EQ(at(b, 1233, 384), kBlue);
    EXPECT_EQ(at(b, 0, 767), kBlack);  // the rows below the paint area too
}

TEST(Redraw, HeaterDiscsAreFilledByTemperature) {
    struct Case {
        double temperature;
        Rgb fill;
    };
    // The fill is the temperature times 25, truncated and used as a packed colour without
    // clamping: 4.039 gives 100, and 10.24 gives 256, which carries into green.
    const Case cases[] = {
        {10, {250, 0, 0}},  {4, {100, 0, 0}},   {4.039, {100, 0, 0}},  // 100.975 truncates
        {0.039, {0, 0, 0}}, {10.24, {0, 1, 0}},  // 256 as a packed colour is green 1
    };
    for (const Case& c : cases) {
        Scene scene;
        // Cell [i][j] has its disc at (10 * i, 10 * j).
        scene.tank.sim.temperature[58][73] = c.temperature;  // first strip disc, centre (580, 730)
        scene.draw();
        EXPECT_EQ(at(scene.bitmap, 580, 730), c.fill) << c.temperature;
        EXPECT_EQ(at(scene.bitmap, 576, 733), c.fill) << c.temperature;
        // Black outline at the box's left and right edges.
        EXPECT_EQ(at(scene.bitmap, 574, 730), kBlack);
        EXPECT_EQ(at(scene.bitmap, 585, 729), kBlack);
        // Its neighbour below is unheated.
        EXPECT_EQ(at(scene.bitmap, 580, 740), kBlack);
    }
}

TEST(Redraw, TheStripHasTwentySixDiscs) {
    Scene scene;
    Grid& t = scene.tank.sim.temperature;
    // Heating these cells across the grid, not just the strip, makes a disc drawn outside the
    // strip show up red.
    for (int i = 1; i <= 128; ++i)
        for (int j = 1; j <= 74; ++j) t[i][j] = 10;
    scene.draw();
    int red = 0;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1283; ++x) red += at(scene.bitmap, x, y) == Rgb{250, 0, 0};
    // 26 discs 12 pixels across, centred at x = 580..700 step 10 and y = 730,
    // 740; each later disc covers the edge of the one before.
    for (int a = 58; a <= 70; ++a)
        for (int b : {73, 74}) EXPECT_EQ(at(scene.bitmap, a * 10, b * 10), (Rgb{250, 0, 0}));
    EXPECT_EQ(at(scene.bitmap, 570, 730), kBlack);  // column 57 is not in the strip
    EXPECT_EQ(at(scene.bitmap, 710, 740), kBlack);  // nor column 71
    EXPECT_EQ(at(scene.bitmap, 640, 720), kBlack);  // nor row 72
    // A loose lower bound, because outlines and overlaps take an unequal share of each disc.
    EXPECT_GT(red, 26 * 40);
}

TEST(Redraw, RampColours) {
    struct Case {
        int v;
        Rgb colour;
    };
    // Red rises up to 255, then green as v - 255, then blue as v - 511, so 510 and 511 are the
    // same yellow and white is reached at 766. The last case, 873, is the highest index speedFor
    // can give below the 3.8 cut-off: 873.5 / 230 is about 3.798, while 874.5 / 230 is about
    // 3.802.
    const Case cases[] = {{0, {0, 0, 0}},        {1, {1, 0, 0}},         {255, {255, 0, 0}},
                          {256, {255, 1, 0}},    {510, {255, 255, 0}},   {511, {255, 255, 0}},
                          {512, {255, 255, 1}},  {766, {255, 255, 255}}, {767, {255, 255, 255}},
                          {873, {255, 255, 255}}};
    for (const Case& c : cases) {
        EXPECT_EQ(rgb(rampColor(c.v)), c.colour) << c.v;
        Scene scene(1);
        scene.point(1, 300, 200, speedFor(c.v));
        scene.draw();
        EXPECT_EQ(at(scene.bitmap, 300, 200), c.colour) << c.v;
    }
    // These pin the packed byte order without going through rgb(): 256 - 255 = 1 in the green
    // byte, 600 - 511 = 89 in the blue one.
    EXPECT_EQ(rampColor(256), 1u * 256 + 255);
    EXPECT_EQ(rampColor(600), 89u * 65536 + 65535);
}

// The table the tracer blocks take their colours from is the ramp, for every
// value once clamped.
TEST(Redraw, RampTableMatchesTheRampEverywhere) {
    const auto fromTable = [](int v) {
        // Entry 0 stands for every negative value, which is why the index is shifted by one.
        // Clamping must come before the addition, or the largest int would overflow.
        return rampColors[static_cast<std::size_t>(std::clamp(v, -1, rampWhite) + 1)];
    };
    for (int v = -3000; v <= 3000; ++v) ASSERT_EQ(fromTable(v), rampColor(v)) << v;
    for (int v : {std::numeric_limits<int>::min(), -65536, 65535, 16777216,
                  std::numeric_limits<int>::max()})
        EXPECT_EQ(fromTable(v), rampColor(v)) << v;
}

TEST(Redraw, SpeedsFromTheRealNumber3Point8OnAreNotDrawn) {
    const double below = 3.8;  // the double nearest 3.8, just below it
    // The next double up, the first one above the real 3.8. A plain comparison with the literal
    // 3.8 could not draw the lower value as "less than", since the literal is that very double.
    const double above = std::nextafter(3.8, 4.0);
    Scene scene(3);
    scene.point(1, 100, 100, 0.5);  // drawn, sets the pen to (115, 0, 0)
    scene.point(2, 200, 100, below);
    scene.point(3, 300, 100, above);
    scene.draw();
    EXPECT_EQ(at(scene.bitmap, 100, 100), (Rgb{115, 0, 0}));
    EXPECT_EQ(at(scene.bitmap, 200, 100), kWhite);
    EXPECT_EQ(at(scene.bitmap, 300, 100), kBlack);
    // The skipped tracer left the pen as the last drawn one had it.
    EXPECT_EQ(scene.bitmap.pen.color, white);
    // The jet's outline shows the pen too: white from tracer 2, not something set by the skipped
    // tracer 3.
    EXPECT_EQ(at(scene.bitmap, 45, 383), kWhite);
}

TEST(Redraw, StreakRunsThroughItsFourRoundedPositions) {
    Scene scene(1);
    // Halves go to the even neighbour: 100.5 becomes 100, 109.5 becomes 110 and 119.5 becomes 120,
    // while 90.6 simply rounds to 91.
    scene.streak(1, {100.4, 100}, {110, 100.5}, {109.5, 120}, {90.6, 119.5}, speedFor(300));
    scene.draw();
    const Rgb c{255, 45, 0};
    // (100, 100) -> (110, 100) -> (110, 120) -> (91, 120)
    int count = 0;
    for (int y = 90; y < 130; ++y)
        for (int x = 80; x < 120; ++x) count += at(scene.bitmap, x, y) == c;
    // Corners count once: x from 100 to 110 is 11 pixels, y from 101 to 120 another 20, and x from
    // 91 to 109 the last 19.
    EXPECT_EQ(count, 11 + 20 + 19);
    for (int x = 100; x <= 110; ++x) EXPECT_EQ(at(scene.bitmap, x, 100), c);
    for (int y = 100; y <= 120; ++y) EXPECT_EQ(at(scene.bitmap, 110, y), c);
    for (int x = 91; x <= 110; ++x) EXPECT_EQ(at(scene.bitmap, x, 120), c);
    EXPECT_EQ(at(scene.bitmap, 90, 120), kBlack);
    EXPECT_EQ(at(scene.bitmap, 100, 110), kBlack);  // the streak is open
}

TEST(Redraw, ReseededTracerIsASinglePoint) {
    Scene scene(1);
    // A line whose points all coincide must still leave one pixel, or such a tracer would vanish
    // for the frame.
    scene.point(1, 640.2, 300.7, speedFor(100));
    scene.draw();
    EXPECT_EQ(at(scene.bitmap, 640, 301), (Rgb{100, 0, 0}));
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) {
                EXPECT_EQ(at(scene.bitmap, 640 + dx, 301 + dy), kBlack);
            }
}

TEST(Redraw, PositionsRoundHalvesToEven) {
    struct Case {
        double x, y;
        int px, py;
    };
    // The last x is the largest double below one half. Adding 0.5 and truncating would turn it
    // into 1, because the sum itself rounds up.
    const Case cases[] = {{2.5, 10.5, 2, 10},
                          {3.5, 11.5, 4, 12},
                          {600.5, 0.5, 600, 0},
                          {0.49999999999999994, 701.5, 0, 702}};
    for (const Case& c : cases) {
        Scene scene(1);
        scene.point(1, c.x, c.y, speedFor(255));
        scene.draw();
        EXPECT_EQ(at(scene.bitmap, c.px, c.py), kRed) << c.x << "," << c.y;
        int red = 0;
        // The window is cut at 0 so that a point on the edge does not lead to reads at negative
        // coordinates.
        for (int y = std::max(c.py - 2, 0); y <= c.py + 2; ++y)
            for (int x = std::max(c.px - 2, 0); x <= c.px + 2; ++x)
                red += at(scene.bitmap, x, y) == kRed;
        EXPECT_EQ(red, 1);
    }
}

TEST(Redraw, RoundingAgreesWithTheRoundingModeEverywhere) {
    // The large values sit at the ends of int: 2147483646.5 goes to the even 2147483646,
    // -2147483648.5 to the lowest int, and the last one stays just under the half that would round
    // out of range.
    const double halves[] = {-2.5,
                             -1.5,
                             -0.5,
                             0.5,
                             1.5,
                             2.5,
                             1e9 + 0.5,
                             -1e9 - 0.5,
                             2147483646.5,
                             -2147483648.5,
                             2147483647.4999998};
    for (double x : halves) EXPECT_EQ(roundToInt(x, "t"), static_cast<int>(std::nearbyint(x))) << x;
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> wide(-3e9 / 2, 3e9 / 2), narrow(-2000, 2000);
    // Odd rounds spread over 1.5e9 either way, which still fits an int, so the casts of the
    // expected values are defined. Even rounds stay near screen coordinates, where fractions
    // matter more.
    for (int n = 0; n < 100000; ++n) {
        const double x = n % 2 ? wide(gen) : narrow(gen);
        ASSERT_EQ(roundToInt(x, "t"), static_cast<int>(std::nearbyint(x))) << x;
        ASSERT_EQ(truncToInt(x, "t"), static_cast<int>(std::trunc(x))) << x;
    }
    EXPECT_EQ(truncToInt(-0.9, "t"), 0);
    EXPECT_EQ(truncToInt(2.999, "t"), 2);
    // Truncation drops the .9 before the range counts, so this still fits. The lowest int is
    // written as a difference because 2147483648 on its own is no int.
    EXPECT_EQ(truncToInt(-2147483648.9, "t"), -2147483647 - 1);
}

TEST(Redraw, ValuesWithoutAnIntegerAreAnInvalidOperation) {
    const double neither[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300};
    for (double x : neither) {
        EXPECT_THROW(roundToInt(x, "t"), FloatingPointError) << x;
        EXPECT_THROW(truncToInt(x, "t"), FloatingPointError) << x;
    }
    // Rounding reaches one beyond the range where truncating does not.
    for (double x : {2147483647.5, -2147483648.5000005}) {
        // 2147483647.5 rounds to the even 2147483648, one above the largest int, but truncates to
        // 2147483647; the negative value behaves likewise at the other end.
        EXPECT_THROW(roundToInt(x, "t"), FloatingPointError) << x;
        EXPECT_NO_THROW(truncToInt(x, "t")) << x;
    }
    EXPECT_THROW(truncToInt(2147483648.0, "t"), FloatingPointError);
    EXPECT_THROW(truncToInt(-2147483649.0, "t"), FloatingPointError);

    Scene scene(2);
    scene.point(1, 10, 10, 0.1);
    // Far beyond int, so converting the x position fails, although the tracer before it is fine.
    scene.point(2, 1e12, 10, 0.1);
    try {
        scene.draw();
        FAIL() << "no error";
    } catch (const FloatingPointError& e) {
        EXPECT_STREQ(e.what(), "Invalid floating point operation in redraw");
    }
    Scene nan(1);
    // Comparisons with NaN are false, so the speed is not rejected as too fast; the position is
    // valid, and the error comes from turning the speed into a ramp index.
    nan.point(1, 10, 10, std::numeric_limits<double>::quiet_NaN());  // passes the cut-off
    EXPECT_THROW(nan.draw(), FloatingPointError);
}

TEST(Redraw, JetOutlineTakesTheLastDrawnStreaksColour) {
    struct Case {
        const char* name;
        int markers;
        double speeds[3];
        Rgb outline;
    };
    // Red is the outline when no streak was drawn. Otherwise the highest-numbered tracer under the
    // cut-off decides, not the fastest: index 40 gives (40, 0, 0), and when tracer 3 is skipped,
    // index 300 of tracer 2 gives (255, 45, 0).
    const Case cases[] = {
        {"no tracers", 0, {}, kRed},
        {"all too fast", 3, {3.9, 4, 10}, kRed},
        {"last drawn", 3, {speedFor(600), speedFor(300), speedFor(40)}, {40, 0, 0}},
        {"last one too fast", 3, {speedFor(40), speedFor(300), 5}, {255, 45, 0}},
    };
    for (const Case& c : cases) {
        Scene scene(c.markers);
        // Row 600 is well clear of the jets, so only the pen can carry a tracer's colour there.
        // Speeds count from 0, tracers from 1.
        for (int k = 1; k <= c.markers; ++k) scene.point(k, 300 + 10 * k, 600, c.speeds[k - 1]);
        scene.draw();
        // The middle rows' outer pixels are outline; the centre is blue.
        EXPECT_EQ(at(scene.bitmap, 45, 383), c.outline) << c.name;
        EXPECT_EQ(at(scene.bitmap, 54, 384), c.outline) << c.name;
        EXPECT_EQ(at(scene.bitmap, 1228, 383), c.outline) << c.name;
        EXPECT_EQ(at(scene.bitmap, 50, 384), kBlue) << c.name;
        EXPECT_EQ(at(scene.bitmap, 1233, 384), kBlue) << c.name;
        EXPECT_EQ(rgb(scene.bitmap.pen.color), c.outline) << c.name;
        EXPECT_EQ(scene.bitmap.brush.color, blue) << c.name;
    }
}

TEST(Redraw, PenAndBrushLeftByAFrameDoNotLeakIntoTheNext) {
    Scene scene(1);
    scene.tank.sim.temperature[64][74] = 6;
    scene.point(1, 900, 100, speedFor(700));
    scene.draw();
    // Without these two the test would prove little: the second frame has to start from a pen and
    // brush that differ from the ones it needs.
    ASSERT_EQ(scene.bitmap.pen.color, rampColor(700));
    ASSERT_EQ(scene.bitmap.brush.color, blue);
    scene.tank.sim.markervel[1] = 4;  // nothing drawn next frame
    scene.draw();
    // The heater disc at (640, 740) has its black outline and its own fill,
    // the background is black, the jets are outlined red again.
    EXPECT_EQ(at(scene.bitmap, 634, 740), kBlack);
    // 6 * 25 = 150, while a leftover brush would have filled the disc blue.
    EXPECT_EQ(at(scene.bitmap, 640, 740), (Rgb{150, 0, 0}));
    EXPECT_EQ(at(scene.bitmap, 900, 100), kBlack);
    EXPECT_EQ(at(scene.bitmap, 45, 383), kRed);
}

TEST(Redraw, LaterDrawingCoversEarlier) {
    Scene scene(3);
    scene.streak(1, {600, 730}, {600, 730}, {600, 730}, {600, 730},
                 speedFor(200));  // on a heater disc
    scene.streak(2, {300, 300}, {320, 300}, {320, 300}, {320, 300}, speedFor(100));
    scene.streak(3, {310, 290}, {310, 310}, {310, 310}, {310, 310}, speedFor(50));
    scene.tank.sim.temperature[60][73] = 10;
    scene.draw();
    EXPECT_EQ(at(scene.bitmap, 600, 730), (Rgb{200, 0, 0}));  // streak over the disc
    // The pixel beside the streak shows that the disc really was drawn, so the streak lies on top
    // of it.
    EXPECT_EQ(at(scene.bitmap, 601, 730), (Rgb{250, 0, 0}));
    EXPECT_EQ(at(scene.bitmap, 310, 300), (Rgb{50, 0, 0}));  // higher index on top
    EXPECT_EQ(at(scene.bitmap, 305, 300), (Rgb{100, 0, 0}));

    Scene jet(1);
    // The streak passes right through the left jet box, and column 44 is the last pixel before the
    // box begins.
    jet.streak(1, {40, 384}, {60, 384}, {60, 384}, {60, 384}, speedFor(255));
    jet.draw();
    EXPECT_EQ(at(jet.bitmap, 50, 384), kBlue);  // the jet over the streak
    EXPECT_EQ(at(jet.bitmap, 44, 384), kRed);
}

TEST(Redraw, AFrameOfTheRunningTankIsDeterministic) {
    // Equal seeds but separate tanks and bitmaps, so state shared between the two, or left
    // uninitialised, could make them differ.
    Tank a({}, 77), b({}, 77);
    for (Tank* t : {&a, &b}) {
        t->heater = true;
        t->sim.vel1 = t->sim.vel2 = 40;
    }
    Bitmap ba(bitmapWidth, bitmapHeight), bb(bitmapWidth, bitmapHeight);
    for (int f = 0; f < 3; ++f) {
        a.sim.advance();
        b.sim.advance();
        redraw(a.sim, ba);
        redraw(b.sim, bb);
    }
    // Only the third frame is compared; a difference in the tracers' movement earlier on would
    // normally carry into it.
    EXPECT_EQ(imageView(ba), imageView(bb));
    // The streaks of moving tracers show in colour.
    int coloured = 0;
    // Red is the first channel the ramp raises, so r > 0 holds for any index from 1 up. The jet
    // boxes are left out because their outlines have red in them even when no tracer is drawn.
    for (int y = 0; y < 745; ++y)
        for (int x = 0; x < 1283; ++x) coloured += at(ba, x, y).r > 0 && !insideJetBox(x, y);
    EXPECT_GT(coloured, 1000);
}

}  // namespace
}  // namespace tsim::test
