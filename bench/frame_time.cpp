// Time per frame of the simulation and of its picture, in plain C++, so that
// the WebAssembly build runs it under node just as the desktop build runs it
// natively; the two figures side by side show what the page costs against the
// program. The tank flows with both jets at full speed and the heater on.
//
//     build/release/bench/tanksim-frame-time [frames]
//     node --no-experimental-fetch build/wasm/bench/tanksim-frame-time.js [frames]
//
// Prints the median and mean per frame of the solver and tracers (advance), of
// each of their stages, of redraw, when the drawing is built, and of the
// measures a record takes of a frame, with their share of the solver's time.
// Where the machine keeps no floating-point flags (WebAssembly), the stages
// look for non-finite values in what they computed; the time of those looks in
// a frame is printed too.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "sim/quantities.h"
#include "sim/simulation.h"
#include "solver/controls.h"
#include "solver/fperror.h"
#include "solver/model.h"
#include "solver/random.h"
#include "solver/solver.h"
#include "tracers/tracers.h"

#ifdef TANKSIM_FRAME_TIME_REDRAW
#include "render/picture.h"
#include "render/redraw.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    std::vector<double> ms;
    void add(double t) { ms.push_back(t); }
    double median() const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double mean() const {
        double sum = 0;
        for (double t : ms) sum += t;
        return ms.empty() ? 0 : sum / static_cast<double>(ms.size());
    }
};

// The looks a frame's stages make at what they computed, in the frame's order:
// the advection of the velocity and of the temperature, the forces, the plain
// passes and the viscous pass, the tracers.
void frameLooks(const tsim::SimState& s) {
    const double mean = 0;
    tsim::checkVelocityWritten(s);
    tsim::checkTemperatureWritten(s);
    tsim::checkMeanWritten(mean);
    tsim::checkVelocityWritten(s);
    tsim::checkVelocityWritten(s);
    tsim::checkVelocityWritten(s);
    tsim::checkTracersWritten(s);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    constexpr int warmUp = 50;
    tsim::Random random(20240601);
    tsim::Simulation sim(random, [] { return true; });
    sim.create();
    sim.vel1 = sim.vel2 = tsim::model::jetSpeedAt(0);
#ifdef TANKSIM_FRAME_TIME_REDRAW
    tsim::Bitmap bitmap(tsim::bitmapWidth, tsim::bitmapHeight, tsim::PixelOrder::rgbaBytes);
#endif
    // The stages of a frame in their order, each timed on its own: the
    // solver's, then the tracers.
    struct Stage {
        const char* name;
        void (*run)(tsim::Simulation&);
        Figures figures;
    };
    Stage stages[] = {
        {"advectflow", [](tsim::Simulation& s) { s.advectflow(); }, {}},
        {"advect_temp", [](tsim::Simulation& s) { s.advect_temp(); }, {}},
        {"addforces", [](tsim::Simulation& s) { s.addforces(); }, {}},
        {"plain passes", [](tsim::Simulation& s) { s.relaxPlain(tsim::model::plainPasses); }, {}},
        {"viscous pass", [](tsim::Simulation& s) { s.removedivergence(true); }, {}},
        {"movetracers", [](tsim::Simulation& s) { s.movetracers(); }, {}},
    };
    constexpr std::size_t tracerStage = std::size(stages) - 1;
    Figures advance, solver, draw, looks, measures;
    tsim::QuantityRow row{};
    for (int frame = 0; frame < warmUp + frames; ++frame) {
        double stageMs[std::size(stages)];
        double solved = 0;
        for (std::size_t k = 0; k < std::size(stages); ++k) {
            const auto start = Clock::now();
            stages[k].run(sim);
            stageMs[k] = millisecondsSince(start);
            if (k < tracerStage) solved += stageMs[k];
        }
        const double advanced = solved + stageMs[tracerStage];
        auto start = Clock::now();
        // Ten times over, for a time well above the clock's resolution.
        start = Clock::now();
        for (int n = 0; n < 10; ++n) tsim::measure(sim, {.frame = frame + 1, .heater = true}, row);
        const double measured = millisecondsSince(start) / 10;
#ifdef TANKSIM_FRAME_TIME_REDRAW
        start = Clock::now();
        tsim::redraw(sim, bitmap);
        const double drawn = millisecondsSince(start);
#else
        const double drawn = 0;
#endif
        // Ten times over, for a time well above the clock's resolution.
        start = Clock::now();
        for (int n = 0; n < 10; ++n) frameLooks(sim);
        const double looked = millisecondsSince(start) / 10;
        tsim::clearFloatingPointFlags();
        if (frame < warmUp) continue;
        for (std::size_t k = 0; k < std::size(stages); ++k) stages[k].figures.add(stageMs[k]);
        advance.add(advanced);
        solver.add(solved);
        measures.add(measured);
        draw.add(drawn);
        looks.add(looked);
    }
    std::printf("%d frames after %d of warm-up (ms per frame, median / mean)\n", frames, warmUp);
    std::printf("  solver and tracers  %7.3f / %7.3f\n", advance.median(), advance.mean());
    std::printf("  solver              %7.3f / %7.3f\n", solver.median(), solver.mean());
    for (const Stage& stage : stages)
        std::printf("    %-17s %7.3f / %7.3f\n", stage.name, stage.figures.median(),
                    stage.figures.mean());
#ifdef TANKSIM_FRAME_TIME_REDRAW
    std::printf("  redraw              %7.3f / %7.3f\n", draw.median(), draw.mean());
#endif
    std::printf("  measures            %7.4f / %7.4f, %.2f %% of the solver\n", measures.median(),
                measures.mean(), 100 * measures.median() / solver.median());
    if (tsim::machineFloatingPointFlags) {
        std::printf("  floating-point errors come from the machine's flags: no looks\n");
    } else {
        std::printf("  looks for non-finite values %7.3f / %7.3f, %.1f %% of solver and tracers\n",
                    looks.median(), looks.mean(), 100 * looks.median() / advance.median());
    }
    return 0;
}
