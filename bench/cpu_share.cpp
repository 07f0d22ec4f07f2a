// The running program's cost at its own cadence: the real main window, both
// jets at full speed and the heater on, for a minute (or the seconds given on
// the command line). Prints the process's CPU time over the wall time, the
// frames run, and the memory allocations counted inside the frames: in the
// simulation and the drawing of the picture, and in the whole timer tick with
// the repaint through Qt.
//
// Run it on a display, or without one under Xvfb:
//     xvfb-run -a -s "-screen 0 1600x900x24" build/release/bench/tanksim-cpu-share 60

#include <sys/resource.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QSlider>
#include <QTimer>

#include "app/displaycheck.h"
#include "app/tsimform.h"
#include "render/redraw.h"
#include "solver/random.h"
#include "tests/support/alloc_count.h"
#include "tests/support/cpu_time.h"

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Adds up the CPU time of the user-interface thread spent in each part of the
// ticks, read around each part.
class PartTimes : public FrameProbe {
public:
    void start(FramePart) override { started_ = threadCpuSeconds(); }
    void end(FramePart part) override {
        const double now = threadCpuSeconds();
        if (measuring) seconds[static_cast<std::size_t>(part)] += now - started_;
    }
    bool measuring = false;
    std::array<double, framePartCount> seconds{};

private:
    double started_ = 0;
};

// Counts the allocations of each timer tick: the filter sees the tick's timer
// event before the window's handler runs, and the slot connected after the
// window's runs once the handler has finished.
class TickCounter : public QObject {
public:
    explicit TickCounter(QTimer* timer) : timer_(timer) {
        timer->installEventFilter(this);
        QObject::connect(timer, &QTimer::timeout, this, [this] {
            if (!inTick_) return;
            inTick_ = false;
            const auto n = tsim::alloc::stop();
            if (measuring) {
                ++ticks;
                allocations += n;
            }
        });
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == timer_ && event->type() == QEvent::Timer) {
            inTick_ = true;
            tsim::alloc::start();
        }
        return false;
    }
    bool measuring = false;
    long ticks = 0;
    std::uint64_t allocations = 0;

private:
    QTimer* timer_;
    bool inTick_ = false;
};

constexpr const char* kUsage =
    "Usage: tanksim-cpu-share [SECONDS]\n"
    "Run the program's window with both jets at full speed and the heater on for\n"
    "SECONDS (default 60) after two seconds to settle, then print the process's\n"
    "CPU time over the wall time, where each frame's CPU time goes and the memory\n"
    "allocations counted inside the frames.\n"
    "\n"
    "  -h, --help   show this help and exit\n";

// The seconds to measure from the command line; 0 when the help was asked
// for, -1 after a bad command line, which is named in one line, as tanksim
// names its own.
double secondsToMeasure(int argc, char** argv) {
    if (argc < 2) return 60;
    const std::string arg = argv[1];
    if (argc == 2 && (arg == "-h" || arg == "--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const char* seeHelp = "; see 'tanksim-cpu-share --help'\n";
    if (argc > 2) {
        std::fprintf(stderr, "tanksim-cpu-share: unexpected argument '%s'%s", argv[2], seeHelp);
        return -1;
    }
    char* end = nullptr;
    const double seconds = std::strtod(arg.c_str(), &end);
    const bool number = !arg.empty() && *end == '\0';
    if (number && seconds > 0 && seconds <= 86400) return seconds;
    if (!number && arg.size() > 1 && arg[0] == '-')
        std::fprintf(stderr, "tanksim-cpu-share: unknown option '%s'%s", arg.c_str(), seeHelp);
    else
        std::fprintf(stderr,
                     "tanksim-cpu-share: '%s' is not a number of seconds above 0, up to 86400%s",
                     arg.c_str(), seeHelp);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = secondsToMeasure(argc, argv);
    if (seconds <= 0) return seconds == 0 ? 0 : 2;
    tsim::Random random = tsim::Random::fromClock();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    tsim::reportMissingDisplay("tanksim-cpu-share");
    QApplication app(argc, argv);

    TsimForm form(random);
    form.errorReport().guard([&] { form.FormCreate(); });
    form.show();
    // Both valves fully open (the top position), the heater on.
    form.TrackBar2->setValue(0);
    form.TrackBar3->setValue(0);
    form.heaterCheckBox->setChecked(true);

    TickCounter ticks(form.Timer1);
    PartTimes parts;
    form.frameProbe = &parts;

    // Settle for two seconds, then measure.
    double cpu0 = 0;
    std::chrono::steady_clock::time_point wall0;
    QTimer::singleShot(2000, [&] {
        cpu0 = tsim::test::cpuSeconds();
        wall0 = std::chrono::steady_clock::now();
        ticks.measuring = true;
        parts.measuring = true;
    });
    QTimer::singleShot(static_cast<int>(2000 + seconds * 1000), [&] { app.quit(); });
    app.exec();
    parts.measuring = false;
    form.frameProbe = nullptr;

    const double cpu = tsim::test::cpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

    // The simulation and the drawing alone, counted frame by frame on the same window.
    std::uint64_t stageAllocations = 0;
    const int frames = 100;
    for (int n = 0; n < frames; ++n) {
        tsim::alloc::start();
        form.advance();
        form.redraw();
        stageAllocations += tsim::alloc::stop();
    }

    std::printf("wall %.1f s, process CPU %.2f s: %.2f %% of one core\n", wall, cpu,
                100.0 * cpu / wall);
    std::printf("frames %ld (%.1f per second), CPU per frame %.2f ms\n", ticks.ticks,
                ticks.ticks / wall, ticks.ticks ? 1000.0 * cpu / ticks.ticks : 0.0);
    const double perFrame = ticks.ticks ? 1000.0 / ticks.ticks : 0.0;  // ms per frame from s
    const char* names[framePartCount] = {"solver", "tracers", "drawing", "copy into the window"};
    double counted = 0;
    std::printf("CPU per frame by part (ms, and %% of one core):\n");
    for (int p = 0; p < framePartCount; ++p) {
        counted += parts.seconds[static_cast<std::size_t>(p)];
        std::printf("  %-22s %6.3f ms  %5.2f %%\n", names[p],
                    parts.seconds[static_cast<std::size_t>(p)] * perFrame,
                    100.0 * parts.seconds[static_cast<std::size_t>(p)] / wall);
    }
    std::printf("  %-22s %6.3f ms  %5.2f %%\n", "rest (Qt, X, threads)", (cpu - counted) * perFrame,
                100.0 * (cpu - counted) / wall);
    // What showing a frame costs against what computing it does.
    const auto spent = [&](FramePart p) { return parts.seconds[static_cast<std::size_t>(p)]; };
    const double computing = spent(FramePart::solver) + spent(FramePart::tracers);
    if (computing > 0)
        std::printf("drawing + copy over solver + tracers: %.2f\n",
                    (spent(FramePart::drawing) + spent(FramePart::copy)) / computing);
    std::printf(
        "allocations: %.2f per timer tick (repaint included), %.2f per frame of "
        "simulation and drawing (%s)\n",
        ticks.ticks ? static_cast<double>(ticks.allocations) / ticks.ticks : 0.0,
        static_cast<double>(stageAllocations) / frames,
        tsim::alloc::countsMalloc() ? "malloc and new" : "new only");
    return 0;
}
