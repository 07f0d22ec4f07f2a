// Speed of one frame and of each of its stages, at the program's sizes and at
// larger grids and tracer counts to show how the cost scales.
//
// Every benchmark starts from a tank that has flowed for a few hundred frames
// with both jets at full speed and the heater on, so the velocities, the
// temperature plume and the tracer streaks look like the running program's.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "random.h"
#include "simulation.h"

namespace {

using tsim::Layout;
using tsim::Random;
using tsim::SimState;
using tsim::Simulation;

constexpr int kWarmUpFrames = 300;

Layout layout(int Mv, int Nv, int markerN) {
    Layout l;
    l.M = Mv * 10 + 3;  // 1283 x 745 at the shipped 128 x 74
    l.N = Nv * 10 + 5;
    l.markerN = markerN;
    return l;
}

// A flowing tank: the simulation, its generator and its heater switch.
struct Tank {
    Random random{20240601};
    bool heater = true;
    Simulation sim{random, [this] { return heater; }};
};

// The state after the warm-up, made once per size and copied into every
// benchmark's own tank, so each starts from the same flow.
const std::pair<SimState, Random>& flowing(const Layout& l) {
    static std::map<std::tuple<int, int, int>, std::pair<SimState, Random>> cache;
    const auto key = std::make_tuple(l.M, l.N, l.markerN);
    auto it = cache.find(key);
    if (it == cache.end()) {
        Tank t;
        t.sim.create(l);
        t.sim.vel1 = t.sim.vel2 = 40;
        for (int n = 0; n < kWarmUpFrames; ++n) t.sim.advance();
        it = cache.emplace(key, std::make_pair(static_cast<const SimState&>(t.sim), t.random)).first;
    }
    return it->second;
}

std::unique_ptr<Tank> makeTank(const Layout& l) {
    const auto& [state, random] = flowing(l);
    auto t = std::make_unique<Tank>();
    static_cast<SimState&>(t->sim) = state;
    t->random = random;
    return t;
}

void relax(Simulation& s) {
    for (int pass = 0; pass < 20; ++pass) s.removedivergence(false);
    s.removedivergence(true);
}

void solver(Simulation& s) {
    s.advectflow();
    s.advect_temp();
    s.addforces();
    relax(s);
}

template <class Body>
void registerTimed(std::string name, const std::string& at, const Layout& l, Body body) {
    name += at;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [l, body](benchmark::State& st) {
                                     auto t = makeTank(l);
                                     for (auto _ : st) {
                                         body(t->sim);
                                         benchmark::ClobberMemory();
                                     }
                                     st.counters["cells"] = t->sim.Mv * t->sim.Nv;
                                     st.counters["tracers"] = t->sim.markerN;
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

std::string size(const Layout& l) {
    return std::to_string(l.M / 10) + "x" + std::to_string(l.N / 10) + "/" +
           std::to_string(l.markerN) + "tracers";
}

void registerAll() {
    const Layout shipped = layout(128, 74, 12000);
    const Layout sizes[] = {shipped, layout(256, 74, 12000), layout(256, 148, 12000),
                            layout(128, 74, 48000)};

    for (const Layout& l : sizes) {
        const std::string at = "/" + size(l);
        const bool moreTracers = l.markerN != shipped.markerN;
        if (!moreTracers) {
            registerTimed("Stage/advectflow", at, l, [](Simulation& s) { s.advectflow(); });
            registerTimed("Stage/advect_temp", at, l, [](Simulation& s) { s.advect_temp(); });
            registerTimed("Stage/addforces", at, l, [](Simulation& s) { s.addforces(); });
            registerTimed("Stage/removedivergence_21_passes", at, l, relax);
            registerTimed("Solver/all_stages", at, l, solver);
        }
        registerTimed("Stage/movetracers", at, l, [](Simulation& s) { s.movetracers(); });
        registerTimed("Frame/solver_and_tracers", at, l, [](Simulation& s) { s.advance(); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
