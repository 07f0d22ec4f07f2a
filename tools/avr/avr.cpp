// tanksim-avr: the controller board's firmware running on an emulated
// ATmega328P (simavr), with the chip's serial port on a pseudo-terminal.
//
// The chip runs at 16 MHz, held to real time: the emulation runs ahead in
// slices of a millisecond and waits for the clock between them. Between
// slices the bytes from the program go to the chip's receiver, as fast as its
// input buffer takes them, and the bytes the chip sent go to the program. The
// voltage on A1 comes from the command line and from standard input; the lamp
// on PB5 is reported whenever it changes.

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
#include <avr_adc.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_irq.h>
}

#include "link/protocol.h"
#include "tools/avr/analog.h"
#include "tools/line/boardline.h"
#include "tools/line/boardtool.h"
#include "version.h"

namespace {

constexpr const char* usage =
    "Usage: tanksim-avr [OPTION]...\n"
    "Run tanksim's controller board firmware on an emulated ATmega328P.\n"
    "\n"
    "Runs the firmware on a 16 MHz ATmega328P in real time, with the chip's\n"
    "serial port on a pseudo-terminal, and prints the device to use as\n"
    "TANKSIM_COM1. A potentiometer sets the voltage on A1; the lamp on PB5\n"
    "(pin 13) is printed as \"lamp on\" / \"lamp off\" when it changes, and the\n"
    "number of replies the chip has sent once a second while it changes. It\n"
    "runs until interrupted (Ctrl+C or SIGTERM).\n"
    "\n"
    "Options:\n"
    "  --firmware FILE  the firmware's ELF file (default: the one this build\n"
    "                   made, " TANKSIM_FIRMWARE_ELF
    ")\n"
    "  --volts V        the voltage on A1, 0 to 5 (default 2.5)\n"
    "  --stdin          also take the voltage on A1 from standard input, one\n"
    "                   number of volts per line\n"
    "  --link PATH      also make PATH a symbolic link to the device, so that a\n"
    "                   restarted board keeps the same name\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "Environment:\n"
    "  The emulator reads no variables. Start tanksim with TANKSIM_COM1 set to\n"
    "  the printed device: TANKSIM_COM1=/tmp/tanksim-avr tanksim\n";

namespace protocol = tsim::protocol;
using namespace tsim::avr;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t frequency = 16000000;
constexpr avr_cycle_count_t sliceCycles = frequency / 1000;  // 1 ms
// Bytes the chip sent that the program has not read yet; past this, the
// oldest are lost, as on a real line nobody listens to.
constexpr std::size_t outputLimit = 1 << 16;

// simavr's messages: errors and warnings only, on standard error, so that
// standard output carries this program's own lines.
void logToStderr(avr_t*, const int level, const char* format, va_list ap) {
    if (level > LOG_WARNING) return;
    std::fputs("tanksim-avr: ", stderr);
    std::vfprintf(stderr, format, ap);
}

struct Options {
    std::string firmware = TANKSIM_FIRMWARE_ELF;
    double volts = 2.5;
    bool fromStdin = false;
    std::string link;
    bool help = false;
    bool version = false;
};

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--firmware") {
            const char* v = next();
            if (!v || !*v) return false;
            o.firmware = v;
        } else if (a == "--volts") {
            const char* v = next();
            if (!v || !parseVolts(v, o.volts)) return false;
        } else if (a == "--stdin") {
            o.fromStdin = true;
        } else if (a == "--link") {
            const char* v = next();
            if (!v || !*v) return false;
            o.link = v;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else {
            return false;
        }
    }
    return true;
}

class Emulator {
public:
    explicit Emulator(Options o) : opt_(std::move(o)) {}
    ~Emulator() {
        if (avr_) {
            avr_terminate(avr_);
            std::free(avr_);
        }
        // What simavr read from the ELF file is ours to free.
        for (std::uint32_t k = 0; k < firmware_.symbolcount; ++k) std::free(firmware_.symbol[k]);
        for (void* p : {static_cast<void*>(firmware_.symbol), static_cast<void*>(firmware_.flash),
                        static_cast<void*>(firmware_.eeprom), static_cast<void*>(firmware_.fuse),
                        static_cast<void*>(firmware_.lockbits)})
            std::free(p);
    }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    int run() {
        avr_global_logger_set(logToStderr);
        if (elf_read_firmware(opt_.firmware.c_str(), &firmware_) != 0) {
            std::fprintf(stderr, "tanksim-avr: cannot load the firmware %s\n",
                         opt_.firmware.c_str());
            return 1;
        }
        std::strcpy(firmware_.mmcu, "atmega328p");
        firmware_.frequency = frequency;
        avr_ = avr_make_mcu_by_name(firmware_.mmcu);
        if (!avr_ || avr_init(avr_) != 0) {
            std::fputs("tanksim-avr: cannot make an ATmega328P\n", stderr);
            return 1;
        }
        avr_load_firmware(avr_, &firmware_);
        avr_->frequency = frequency;
        avr_->vcc = avr_->avcc = avr_->aref = referenceMillivolts;
        // The emulator keeps to the clock itself, between slices.
        avr_->sleep = [](avr_t*, avr_cycle_count_t) {};
        connect();

        if (const std::string error = line_.open(opt_.link); !error.empty()) {
            std::fprintf(stderr, "tanksim-avr: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", line_.path().c_str());
        std::fflush(stdout);

        setVolts(opt_.volts);
        stdinOpen_ = opt_.fromStdin;
        start_ = Clock::now();
        nextReport_ = start_ + std::chrono::seconds(1);
        avr_cycle_timer_register(avr_, sliceCycles, &Emulator::slice, this);
        while (!tsim::tools::stopRequested()) {
            const int state = avr_run(avr_);
            if (state == cpu_Done || state == cpu_Crashed) {
                std::fprintf(stderr, "tanksim-avr: the firmware stopped (%s)\n",
                             state == cpu_Done ? "asleep with interrupts off" : "crashed");
                return 1;
            }
        }
        report_.printCount();
        return 0;
    }

private:
    void connect() {
        // The chip's serial bytes go to the pseudo-terminal, not to a console.
        std::uint32_t flags = 0;
        avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
        flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
        avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

        const std::uint32_t uart = AVR_IOCTL_UART_GETIRQ('0');
        input_ = avr_io_getirq(avr_, uart, UART_IRQ_INPUT);
        avr_irq_register_notify(avr_io_getirq(avr_, uart, UART_IRQ_OUTPUT), &Emulator::onOutput,
                                this);
        avr_irq_register_notify(avr_io_getirq(avr_, uart, UART_IRQ_OUT_XON), &Emulator::onXon,
                                this);
        avr_irq_register_notify(avr_io_getirq(avr_, uart, UART_IRQ_OUT_XOFF), &Emulator::onXoff,
                                this);
        avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_PIN5),
                                &Emulator::onLamp, this);
        analog_ = avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC1);
    }

    static void onOutput(avr_irq_t*, std::uint32_t value, void* param) {
        auto* self = static_cast<Emulator*>(param);
        self->toProgram_.push_back(static_cast<char>(value));
        if (static_cast<char>(value) == protocol::replyEnd) self->report_.count();
    }
    // The receiver has room again (its buffer ran empty) or has none.
    static void onXon(avr_irq_t*, std::uint32_t, void* param) {
        auto* self = static_cast<Emulator*>(param);
        self->xon_ = true;
        self->feed();
    }
    static void onXoff(avr_irq_t*, std::uint32_t value, void* param) {
        if (value) static_cast<Emulator*>(param)->xon_ = false;
    }
    static void onLamp(avr_irq_t*, std::uint32_t value, void* param) {
        static_cast<Emulator*>(param)->report_.lamp(value != 0);
    }

    // Hands the program's bytes to the receiver while it has room.
    void feed() {
        while (xon_ && fed_ < fromProgram_.size())
            avr_raise_irq(input_, static_cast<unsigned char>(fromProgram_[fed_++]));
    }

    void setVolts(double volts) { avr_raise_irq(analog_, simavrMillivolts(adcReading(volts))); }

    // Runs every millisecond of the chip's time.
    static avr_cycle_count_t slice(avr_t*, avr_cycle_count_t when, void* param) {
        static_cast<Emulator*>(param)->exchange();
        return when + sliceCycles;
    }

    void exchange() {
        if (fed_ == fromProgram_.size()) {
            fromProgram_.clear();
            fed_ = 0;
            char buf[256];
            const ssize_t n = ::read(line_.master(), buf, sizeof buf);
            if (n > 0) fromProgram_.assign(buf, static_cast<std::size_t>(n));
        }
        feed();
        if (!toProgram_.empty()) {
            const ssize_t n = ::write(line_.master(), toProgram_.data(), toProgram_.size());
            if (n > 0) toProgram_.erase(0, static_cast<std::size_t>(n));
            if (toProgram_.size() > outputLimit)
                toProgram_.erase(0, toProgram_.size() - outputLimit);
        }
        const auto now = Clock::now();
        if (now >= nextReport_) {
            report_.printCount();
            nextReport_ = now + std::chrono::seconds(1);
        }
        keepToTheClock(now);
    }

    // Waits until the wall clock catches up with the chip's time, waking early
    // for standard input. A host too busy to keep up lets the chip fall behind
    // rather than race to catch up.
    void keepToTheClock(Clock::time_point now) {
        const auto chipTime = std::chrono::nanoseconds(static_cast<long long>(avr_->cycle) * 1000
                                                       / (frequency / 1000000));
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
            if (parseVolts(text.c_str(), volts)) {
                setVolts(volts);
                std::printf("A1 %s V, reading %d\n", text.c_str(), adcReading(volts));
            } else {
                std::printf("not a voltage from 0 to 5: %s\n", text.c_str());
            }
            std::fflush(stdout);
        });
    }

    Options opt_;
    elf_firmware_t firmware_{};
    avr_t* avr_ = nullptr;
    avr_irq_t* input_ = nullptr;
    avr_irq_t* analog_ = nullptr;
    tsim::tools::BoardLine line_;
    std::string fromProgram_;  // read from the program, handed to the chip from fed_ on
    std::size_t fed_ = 0;
    bool xon_ = false;
    std::string toProgram_;  // sent by the chip, not yet written to the program
    tsim::tools::Report report_{"replies", true};  // the lamp pin is low at reset
    bool stdinOpen_ = false;
    tsim::tools::InputLines typed_;
    Clock::time_point start_;
    Clock::time_point nextReport_;
};

}  // namespace

int main(int argc, char** argv) {
    return tsim::tools::boardMain<Emulator>(argc, argv, parseOptions, usage,
                                            "tanksim-avr " TANKSIM_VERSION);
}
