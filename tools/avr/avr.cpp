// tanksim-avr: the controller board's firmware running on an emulated
// ATmega328P (simavr), with the chip's serial port on a pseudo-terminal.
//
// The chip runs at 16 MHz, held to real time: the emulation runs ahead in
// slices of a millisecond and waits for the clock between them. Between
// slices the bytes from the program go to the chip's receiver, as fast as its
// input buffer takes them, and the bytes the chip sent go to the program. The
// voltage on A1 comes from the command line and from standard input; the lamp
// on PB5 is reported whenever it changes.
//
// With a bootloader the chip starts as a Uno or Nano does: at the bootloader
// (bootflash.h), and reset whenever a program opens the port (portreset.h,
// with the reset button). The faults a real board may have, for a flasher to
// meet, are the parts' own: noise on the line after each reset, a page that
// reads back wrong, a reset missed on open.
//
// The board is made of parts, each with its own state and its own hooks on
// the chip, as simavr's own modules are: the program (program.h), the boot
// flash and its lock, the serial line (uartbridge.h), reset on open, the
// watchdog (watchdog.h) and the sleep check (sleepcheck.h), and the lamp and
// knob (panel.h). This file runs them in slices of the chip's time.

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

extern "C" {
#include <sim_avr.h>
#include <sim_cycle_timers.h>
}

#include "tools/avr/analog.h"
#include "tools/avr/bootflash.h"
#include "tools/avr/chip.h"
#include "tools/avr/options.h"
#include "tools/avr/panel.h"
#include "tools/avr/portreset.h"
#include "tools/avr/program.h"
#include "tools/avr/sleepcheck.h"
#include "tools/avr/uartbridge.h"
#include "tools/avr/watchdog.h"
#include "tools/boardcommon/boardline.h"
#include "tools/boardcommon/boardtool.h"
#include "version.h"

namespace {

using namespace tsim::avr;
using Clock = std::chrono::steady_clock;

constexpr avr_cycle_count_t sliceCycles = frequency / 1000;  // 1 ms

// simavr's messages: errors and warnings only, on standard error, so that
// standard output carries this program's own lines.
void logToStderr(avr_t*, const int level, const char* format, va_list ap) {
    if (level > LOG_WARNING) return;
    std::fputs("tanksim-avr: ", stderr);
    std::vfprintf(stderr, format, ap);
}

// The emulation's slices of a millisecond of the chip's time, a cycle timer
// that every reset clears: it starts again at each, and notes the reset.
class Slices final : public ChipModule {
public:
    Slices(avr_t* avr, void (*each)(void*), void* param)
        : ChipModule(avr, "tanksim-avr slices"), each_(each), param_(param) {
        start();
    }
    // Whether the chip has reset since the last call.
    bool takeReset() { return std::exchange(reset_, false); }

protected:
    void chipReset() override {
        start();
        reset_ = true;
    }

private:
    void start() { avr_cycle_timer_register(avr_, sliceCycles, &Slices::slice, this); }
    static avr_cycle_count_t slice(avr_t*, avr_cycle_count_t when, void* param) {
        auto* self = static_cast<Slices*>(param);
        self->each_(self->param_);
        return when + sliceCycles;
    }
    void (*each_)(void*);
    void* param_;
    bool reset_ = false;
};

class Emulator {
public:
    explicit Emulator(Options o) : opt_(std::move(o)) {}

    int run() {
        avr_global_logger_set(logToStderr);
        if (const std::string why = conflict(opt_); !why.empty()) {
            std::fprintf(stderr, "tanksim-avr: %s\n", why.c_str());
            return 2;
        }
        if (!opt_.blank && opt_.firmware.empty()) opt_.firmware = TANKSIM_FIRMWARE_ELF;
        if (!opt_.blank && !program_.read(opt_.firmware)) return 1;
        if (opt_.checkSleep && !program_.isElf()) {
            std::fputs("tanksim-avr: --check-sleep needs the firmware's ELF file\n", stderr);
            return 1;
        }
        if (!chip_.make()) {
            std::fputs("tanksim-avr: cannot make an ATmega328P\n", stderr);
            return 1;
        }
        avr_t* const avr = chip_.avr();
        if (!opt_.blank && !program_.load(avr)) return 1;
        chip_.power();
        if (!opt_.bootloader.empty() && !bootFlash_.emplace(avr).load(opt_.bootloader)) return 1;
        if (opt_.corruptByte >= 0)
            bootFlash_->corrupt(static_cast<std::uint32_t>(opt_.corruptByte));
        // The emulator keeps to the clock itself, between slices.
        avr->sleep = [](avr_t*, avr_cycle_count_t) {};
        if (opt_.checkSleep && !sleepCheck_.start(avr, program_)) return 1;
        panel_.emplace(avr);
        if (!uart_.emplace(avr, line_, panel_->report(), opt_.checkSleep).connect()) {
            std::fputs("tanksim-avr: the chip has no serial port 0\n", stderr);
            return 1;
        }
        uart_->noiseAfterReset(opt_.noise);
        watchdog_.emplace(avr);

        if (const std::string error = line_.open(opt_.link, bootFlash_.has_value());
            !error.empty()) {
            std::fprintf(stderr, "tanksim-avr: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", line_.path().c_str());
        std::fflush(stdout);
        resetOnOpen_.emplace(avr, line_, bootFlash_.has_value(), !opt_.noReset);

        panel_->setVolts(opt_.volts);
        stdinOpen_ = opt_.fromStdin;
        start_ = Clock::now();
        nextReport_ = start_ + std::chrono::seconds(1);
        slices_.emplace(avr, &Emulator::slice, this);
        while (!tsim::tools::stopRequested()) {
            if (resetOnOpen_->resetDue()) resetChip();
            if (slices_->takeReset()) reportReset();
            const int state = avr_run(avr);
            if (state == cpu_Done || state == cpu_Crashed) {
                std::fprintf(stderr, "tanksim-avr: the firmware stopped (%s)\n",
                             state == cpu_Done ? "asleep with interrupts off" : "crashed");
                return 1;
            }
        }
        panel_->report().printCount();
        if (sleepCheck_.badSleeps() > 0) {
            std::fprintf(stderr, "tanksim-avr: the firmware slept %lld time(s) with work left\n",
                         sleepCheck_.badSleeps());
            return 3;
        }
        return 0;
    }

private:
    static void slice(void* param) { static_cast<Emulator*>(param)->exchange(); }

    // Every millisecond of the chip's time.
    void exchange() {
        switch (resetOnOpen_->watch()) {
            case ResetOnOpen::Change::closed:
                reportFlash();
                std::puts("port closed");
                std::fflush(stdout);
                break;
            case ResetOnOpen::Change::opened:
                if (opt_.noReset) {
                    uart_->drop();
                    std::puts("port opened (no reset)");
                    std::fflush(stdout);
                }
                break;
            case ResetOnOpen::Change::none: break;
        }
        if (resetOnOpen_->resetDue()) return;  // the chip resets before it runs on
        uart_->exchange();
        const auto now = Clock::now();
        if (now >= nextReport_) {
            panel_->report().printCount();
            nextReport_ = now + std::chrono::seconds(1);
        }
        keepToTheClock(now);
    }

    // The chip resets for an open or the button. After an open, what was on
    // the line from the last program is gone.
    void resetChip() {
        reportFlash();
        if (resetOnOpen_->resetIsForOpen()) uart_->drop();
        resetOnOpen_->reset();
        slices_->takeReset();  // reported above
    }

    // After a reset, once every part has reset.
    void reportReset() {
        reportFlash();
        watchdog_->reportReset();
    }

    void reportFlash() {
        if (bootFlash_) bootFlash_->report();
    }

    // Waits until the wall clock catches up with the chip's time, waking early
    // for standard input. A host too busy to keep up lets the chip fall behind
    // rather than race to catch up.
    void keepToTheClock(Clock::time_point now) {
        const auto chipTime = std::chrono::nanoseconds(static_cast<long long>(chip_.avr()->cycle)
                                                       * 1000 / (frequency / 1000000));
        const auto ahead = chipTime - (now - start_);
        if (ahead < -std::chrono::milliseconds(100)) {
            start_ = now - chipTime;
            return;
        }
        if (ahead <= std::chrono::nanoseconds(0) && !stdinOpen_) return;
        const long long ns = std::max<long long>(0, ahead.count());
        const timespec wait{static_cast<time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)};
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::ppoll(&fd, stdinOpen_ ? 1 : 0, &wait, nullptr) > 0) readStdin();
    }

    void readStdin() {
        stdinOpen_ = typed_.read([this](std::string_view line) {
            const std::string text(line);
            double volts = 0;
            constexpr std::string_view framing = "framing-error ";
            if (line.substr(0, framing.size()) == framing) {
                const long n = std::atol(text.c_str() + framing.size());
                if (n > 0) {
                    uart_->framingErrorOn(n);
                    std::printf("framing error on byte %ld from now\n", n);
                } else {
                    std::printf("not a byte count: %s\n", text.c_str() + framing.size());
                }
            } else if (line == "reset") {
                resetOnOpen_->press();
            } else if (parseVolts(text.c_str(), volts)) {
                panel_->setVolts(volts);
                std::printf("A1 %s V, reading %d\n", text.c_str(), adcReading(volts));
            } else {
                std::printf("not a voltage from 0 to 5: %s\n", text.c_str());
            }
            std::fflush(stdout);
        });
    }

    Options opt_;
    // The parts, in the order they go on the chip; each goes before the chip
    // it sits on, and the program after it.
    Program program_;
    Chip chip_;
    tsim::tools::BoardLine line_;
    SleepCheck sleepCheck_;
    std::optional<BootFlash> bootFlash_;  // with a bootloader
    std::optional<Panel> panel_;
    std::optional<UartBridge> uart_;
    std::optional<Watchdog> watchdog_;
    std::optional<ResetOnOpen> resetOnOpen_;
    std::optional<Slices> slices_;
    bool stdinOpen_ = false;
    tsim::tools::InputLines typed_;
    Clock::time_point start_;
    Clock::time_point nextReport_;
};

}  // namespace

int main(int argc, char** argv) {
    return tsim::tools::boardMain<Emulator, Options>(argc, argv, takeOption, nullptr, usageHead,
                                                     usageTail, "tanksim-avr " TANKSIM_VERSION);
}
