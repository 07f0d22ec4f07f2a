// Speed of one frame and of each of its steps, at the program's sizes and at
// larger grids and tracer counts to show how the cost scales.
//
// Every benchmark starts from a tank that has flowed for a few hundred frames
// with both jets at full speed and the heater on, so the velocities, the
// temperature plume and the tracer streaks look like the running program's.
// Every iteration then runs a whole frame, so the tank keeps flowing (a stage
// run on its own again and again drifts away from any real flow, and the data
// of the other steps would not compete for the caches), and only the steps the
// benchmark names count towards its time.
//
// The running program draws a frame every 60 ms, with the X server and
// everything else on the machine in between, so its data is cold in the caches
// when the frame starts. The cold frame writes a buffer several times the size
// of the last-level cache before every frame (outside the timed region) and
// reports the time of each step inside that frame as well as the whole.

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "sim/quantities.h"
#include "sim/simulation.h"
#include "solver/model.h"
#include "solver/random.h"
#include "tests/support/tank.h"

#ifdef TANKSIM_BENCH_REDRAW
#include <QImage>

#include "render/bitmap.h"
#include "render/copy.h"
#include "render/picture.h"
#include "render/qimage.h"
#include "render/redraw.h"
#endif

namespace {

using tsim::Layout;
using tsim::Random;
using tsim::SimState;
using tsim::Simulation;

constexpr int kWarmUpFrames = 300;
constexpr int kFramesPerRun = 200;      // frames per repetition of a benchmark
constexpr int kColdFramesPerRun = 100;  // each one evicts the caches first

// Bytes written between cold frames: four times the last-level cache, within
// 64 MB and 512 MB (a virtual machine may report the whole package's cache),
// unless --evict_mb=N says otherwise.
std::size_t evictBytes = 0;

std::size_t defaultEvictBytes() {
    long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (llc <= 0) llc = sysconf(_SC_LEVEL2_CACHE_SIZE);
    const std::size_t four = 4 * static_cast<std::size_t>(std::max(llc, 0L));
    return std::clamp<std::size_t>(four, std::size_t{64} << 20, std::size_t{512} << 20);
}

double threadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// Push everything the frame uses out of every cache level by writing a buffer
// larger than all of them together.
void evictCaches() {
    static std::vector<unsigned char> buffer(evictBytes);
    static unsigned char round = 0;
    ++round;
    std::memset(buffer.data(), round, buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
}

Layout layout(int Mv, int Nv, int markerN) {
    Layout l;
    l.M = Mv * 10 + 3;  // 1283 x 745 at the shipped 128 x 74
    l.N = Nv * 10 + 5;
    l.markerN = markerN;
    return l;
}

constexpr std::uint64_t kSeed = 20240601;

// A flowing tank: the simulation, its generator, its heater switch (on) and,
// when the renderer is built, the off-screen bitmap and the window's picture.
struct Flow : tsim::test::Tank {
    explicit Flow(const Layout& l = {}) : Tank(l, kSeed) { heater = true; }
    tsim::QuantityRow measured{};  // what the frame measured
#ifdef TANKSIM_BENCH_REDRAW
    tsim::Bitmap bitmap1{tsim::bitmapWidth, tsim::bitmapHeight};
    // Stands in for the window's back buffer (the client area, 1366 x 745),
    // which the repaint copies the paint area's part of the picture into.
    QImage window{1366, 745, QImage::Format_RGB32};
    static constexpr QRect paintArea{0, 0, tsim::model::tankWidth, tsim::model::paintHeight};
#endif
};

// The state after the warm-up, made once per size and copied into every
// benchmark's own tank, so each starts from the same flow.
const std::pair<SimState, Random>& flowing(const Layout& l) {
    static std::map<std::tuple<int, int, int>, std::pair<SimState, Random>> cache;
    const auto key = std::make_tuple(l.M, l.N, l.markerN);
    auto it = cache.find(key);
    if (it == cache.end()) {
        Flow t(l);
        t.sim.vel1 = t.sim.vel2 = 40;
        for (int n = 0; n < kWarmUpFrames; ++n) t.sim.advance();
        it =
            cache.emplace(key, std::make_pair(static_cast<const SimState&>(t.sim), t.random)).first;
    }
    return it->second;
}

std::unique_ptr<Flow> makeFlow(const Layout& l) {
    const auto& [state, random] = flowing(l);
    auto t = std::make_unique<Flow>();
    static_cast<SimState&>(t->sim) = state;
    t->random = random;
    return t;
}

// The steps of one frame, in the order the program runs them.
enum Step {
    kAdvectflow,
    kAdvectTemp,
    kAddforces,
    kRelax,  // twenty plain relaxation passes and one with viscosity
    kMovetracers,
    kMeasure,  // the quantities a record keeps of the frame
#ifdef TANKSIM_BENCH_REDRAW
    kRedraw,
    kRepaint,  // the copy of the picture into the window
#endif
    kSteps
};

void run(Flow& t, int step) {
    Simulation& s = t.sim;
    switch (step) {
        case kAdvectflow: s.advectflow(); break;
        case kAdvectTemp: s.advect_temp(); break;
        case kAddforces: s.addforces(); break;
        case kRelax:
            s.relaxPlain(tsim::model::plainPasses);
            s.removedivergence(true);
            break;
        case kMovetracers: s.movetracers(); break;
        case kMeasure: tsim::measure(s, {.frame = 1, .heater = t.heater}, t.measured); break;
#ifdef TANKSIM_BENCH_REDRAW
        case kRedraw: tsim::redraw(s, t.bitmap1); break;
        case kRepaint:
            // Without a window (the benchmark runs headless) the repaint is
            // the same copy into an image of the window's size; on screen the
            // platform then hands the back buffer over.
            tsim::copyPicture(t.bitmap1, t.window, Flow::paintArea);
            break;
#endif
    }
}

void registerTimed(std::string name, const std::string& at, const Layout& l, int first, int last) {
    name += at;
    benchmark::RegisterBenchmark(
        name.c_str(),
        [l, first, last](benchmark::State& st) {
            auto t = makeFlow(l);
            using Clock = std::chrono::steady_clock;
            for (auto _ : st) {
                Clock::time_point start, stop;
                for (int step = 0; step < kSteps; ++step) {
                    if (step == first) start = Clock::now();
                    run(*t, step);
                    if (step == last) stop = Clock::now();
                }
                benchmark::ClobberMemory();
                st.SetIterationTime(std::chrono::duration<double>(stop - start).count());
            }
            st.counters["cells"] = t->sim.Mv * t->sim.Nv;
            st.counters["tracers"] = t->sim.markerN;
        })
        ->UseManualTime()
        ->Iterations(kFramesPerRun)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
}

constexpr const char* kStepNames[kSteps] = {
    "advectflow", "advect_temp", "addforces", "removedivergence_21", "movetracers", "measure",
#ifdef TANKSIM_BENCH_REDRAW
    "redraw",     "copy",
#endif
};

// A whole frame with the caches evicted before it; the time of each step
// inside that frame is a counter of its own, in µs per frame: wall time
// (<step>_us) and the thread's CPU time (<step>_cpu_us), which holds when
// other work on a busy machine takes turns on the core.
void registerCold(const std::string& at, const Layout& l) {
    const std::string name = "Frame/cold_whole_by_step" + at;
    benchmark::RegisterBenchmark(
        name.c_str(),
        [l](benchmark::State& st) {
            auto t = makeFlow(l);
            using Clock = std::chrono::steady_clock;
            std::array<double, kSteps> total{}, cpu{};
            for (auto _ : st) {
                st.PauseTiming();
                evictCaches();
                st.ResumeTiming();
                Clock::time_point at[kSteps + 1];
                double cpuAt[kSteps + 1];
                cpuAt[0] = threadCpuMicroseconds();
                at[0] = Clock::now();
                for (int step = 0; step < kSteps; ++step) {
                    run(*t, step);
                    at[step + 1] = Clock::now();
                    cpuAt[step + 1] = threadCpuMicroseconds();
                }
                benchmark::ClobberMemory();
                for (int step = 0; step < kSteps; ++step) {
                    total[step] +=
                        std::chrono::duration<double, std::micro>(at[step + 1] - at[step]).count();
                    cpu[step] += cpuAt[step + 1] - cpuAt[step];
                }
                st.SetIterationTime(std::chrono::duration<double>(at[kSteps] - at[0]).count());
            }
            const auto frames = static_cast<double>(st.iterations());
            double wholeCpu = 0;
            for (int step = 0; step < kSteps; ++step) {
                const std::string name = kStepNames[step];
                st.counters[name + "_us"] = total[step] / frames;
                st.counters[name + "_cpu_us"] = cpu[step] / frames;
                wholeCpu += cpu[step];
            }
            st.counters["whole_cpu_us"] = wholeCpu / frames;
            st.counters["evict_MB"] = static_cast<double>(evictBytes >> 20);
        })
        ->UseManualTime()
        ->Iterations(kColdFramesPerRun)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
}

std::string size(const Layout& l) {
    std::string out = "/";
    out += std::to_string(l.M / 10);
    out += "x";
    out += std::to_string(l.N / 10);
    out += "/";
    out += std::to_string(l.markerN);
    out += "tracers";
    return out;
}

#ifdef TANKSIM_BENCH_REDRAW
// The memory's own pace, the floor under a frame's pictures: a buffer far
// larger than the caches written whole, with streaming stores (no line read
// first, as the copy into the window writes) and with plain ones (each line
// read before it is written, as the drawing writes).
constexpr std::size_t kMemoryPixels = std::size_t{64} << 20;  // 256 MB

void memoryStream(benchmark::State& state) {
    std::vector<tsim::Pixel> to(kMemoryPixels);
    const std::vector<tsim::Pixel> row(4096, 0xff000000u);
    const int rows = static_cast<int>(kMemoryPixels / row.size());
    for (auto _ : state) {
        tsim::streamPixels(to.data(), static_cast<std::ptrdiff_t>(row.size()), row.data(), 0,
                           static_cast<int>(row.size()), rows);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations()
                            * static_cast<std::int64_t>(kMemoryPixels * sizeof(tsim::Pixel)));
}

void memoryFill(benchmark::State& state) {
    std::vector<tsim::Pixel> to(kMemoryPixels);
    tsim::Pixel colour = 0;
    for (auto _ : state) {
        tsim::fillPixels(to.data(), static_cast<int>(to.size()), ++colour);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations()
                            * static_cast<std::int64_t>(kMemoryPixels * sizeof(tsim::Pixel)));
}
#endif

void registerAll() {
#ifdef TANKSIM_BENCH_REDRAW
    benchmark::RegisterBenchmark("Memory/streaming_store_256MB", memoryStream)
        ->Iterations(10)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Memory/plain_store_256MB", memoryFill)
        ->Iterations(10)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
#endif
    const Layout shipped = layout(128, 74, 12000);
    const Layout sizes[] = {shipped, layout(256, 74, 12000), layout(256, 148, 12000),
                            layout(512, 296, 12000), layout(128, 74, 48000)};

    for (const Layout& l : sizes) {
        const std::string at = size(l);
        const bool shippedGrid = l.M == shipped.M && l.N == shipped.N;
        if (l.markerN == shipped.markerN) {
            registerTimed("Stage/advectflow", at, l, kAdvectflow, kAdvectflow);
            registerTimed("Stage/advect_temp", at, l, kAdvectTemp, kAdvectTemp);
            registerTimed("Stage/addforces", at, l, kAddforces, kAddforces);
            registerTimed("Stage/removedivergence_21_passes", at, l, kRelax, kRelax);
            registerTimed("Solver/all_stages", at, l, kAdvectflow, kRelax);
        }
        registerTimed("Stage/movetracers", at, l, kMovetracers, kMovetracers);
        registerTimed("Stage/measure", at, l, kMeasure, kMeasure);
        registerTimed("Frame/solver_and_tracers", at, l, kAdvectflow, kMovetracers);
#ifdef TANKSIM_BENCH_REDRAW
        // The picture is the paint area's whatever the grid, so only the
        // tracer count changes what it costs.
        if (shippedGrid) {
            registerTimed("Stage/redraw", at, l, kRedraw, kRedraw);
            registerTimed("Stage/repaint_copy", at, l, kRepaint, kRepaint);
            registerTimed("Frame/whole_with_redraw_and_copy", at, l, kAdvectflow, kRepaint);
        }
#endif
        if (shippedGrid && l.markerN == shipped.markerN) registerCold(at, l);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --evict_mb=N sets the bytes written between cold frames; it is ours, not
    // Google Benchmark's, so it is taken out before the rest are handed on.
    evictBytes = defaultEvictBytes();
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--evict_mb=", 11) == 0)
            evictBytes = static_cast<std::size_t>(std::atol(argv[k] + 11)) << 20;
        else
            argv[kept++] = argv[k];
    }
    argc = kept;
    registerAll();
    // By default every benchmark runs five times and reports the median, mean,
    // spread and fastest run; flags given on the command line come later and win.
    std::vector<char*> args{argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions);
    args.push_back(aggregates);
    for (int k = 1; k < argc; ++k) args.push_back(argv[k]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
