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
// With a bootloader the chip starts as a Uno or Nano does: at the bootloader,
// which the BOOTRST fuse makes the reset vector, and reset (EXTRF) whenever a
// program opens the port, as DTR does through a capacitor on those boards.
// Its lock bits are those boards' (0x0F): the boot section takes no page
// erase or write, so the bootloader survives whatever is flashed.
//
// The line runs at the speed the program set on its end of the
// pseudo-terminal. Where that differs from the chip's (UBRR0, U2X0), the bytes
// each way reach the other end as a UART at the other speed reads them:
// wrong, and with framing errors.

#include <cxxabi.h>
#include <poll.h>
#include <termios.h>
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
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <avr_adc.h>
#include <avr_flash.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <avr_watchdog.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_irq.h>
#include <sim_regbit.h>
}

#include "link/protocol.h"
#include "tools/avr/analog.h"
#include "tools/avr/intelhex.h"
#include "tools/avr/wire.h"
#include "tools/boardcommon/boardline.h"
#include "tools/boardcommon/boardtool.h"
#include "version.h"

namespace {

constexpr const char* usageHead =
    "Usage: tanksim-avr [OPTION]...\n"
    "Run tanksim's controller board firmware on an emulated ATmega328P.\n"
    "\n"
    "Runs the firmware on a 16 MHz ATmega328P in real time, with the chip's\n"
    "serial port on a pseudo-terminal, and prints the device to use as\n"
    "TANKSIM_COM1. The line runs at the speed the program sets on the device;\n"
    "at a speed other than the chip's, bytes arrive broken both ways, as on a\n"
    "real line. A potentiometer sets the voltage on A1; the lamp on PB5\n"
    "(pin 13) is printed as \"lamp on\" / \"lamp off\" when it changes, and the\n"
    "number of replies the chip has sent once a second while it changes, and\n"
    "\"reset (watchdog)\" when the watchdog resets the chip. It runs until\n"
    "interrupted (Ctrl+C or SIGTERM).\n"
    "\n"
    "Options:\n"
    "  --firmware FILE  the program in the flash, an ELF or Intel HEX file\n"
    "                   (default: the firmware this build made,\n"
    "                   " TANKSIM_FIRMWARE_ELF
    ")\n"
    "  --bootloader FILE  also load this bootloader (Intel HEX) and start the\n"
    "                   chip there; the chip then resets, as a Uno or Nano\n"
    "                   does, whenever a program opens the device, and prints\n"
    "                   \"reset (port opened)\"; \"port closed\" when it closes.\n"
    "                   The boot section is locked as on those boards: the\n"
    "                   bootloader's writes into it are refused. After a\n"
    "                   bootloader has written the flash it prints \"flash\n"
    "                   written (N pages)\" at the next reset or close, and\n"
    "                   \"boot section locked (N erases or writes refused)\"\n"
    "                   when it refused any\n"
    "  --blank          with --bootloader: no program, the application section\n"
    "                   erased (0xFF), as on a board that has only its\n"
    "                   bootloader\n"
    "  --volts V        the voltage on A1, 0 to 5 (default 2.5)\n"
    "  --stdin          also take the voltage on A1 from standard input, one\n"
    "                   number of volts per line; \"framing-error N\" gives the\n"
    "                   Nth byte from the program from then on a framing error\n"
    "  --check-sleep    check at each SLEEP instruction that the firmware has\n"
    "                   no received byte waiting and no poll owed; print\n"
    "                   \"slept with ...\" when it has, and end with status 3\n";
constexpr const char* usageTail =
    "\n"
    "Environment:\n"
    "  The emulator reads no variables. Start tanksim with TANKSIM_COM1 set to\n"
    "  the printed device: TANKSIM_COM1=/tmp/tanksim-avr tanksim\n";

namespace protocol = tsim::protocol;
using namespace tsim::avr;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t frequency = 16000000;
constexpr avr_cycle_count_t sliceCycles = frequency / 1000;  // 1 ms
// With a bootloader, the flash and the copies of it that stand for the
// program counter's wrapping round, and the field of jumps past them (as far
// as a relative call reaches).
constexpr std::uint32_t flashCopies = 3, jumpField = 4096;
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

// The ATmega328P's reset flags in MCUSR.
constexpr std::uint8_t wdrf = 1 << 3;
// Its watchdog's control register, with the prescaler bits (WDP3..0) and the
// bits that switch it on (WDIE, WDE).
constexpr avr_io_addr_t wdtcsr = 0x60;
constexpr std::uint8_t watchdogPrescaler = 0x27;
constexpr std::uint8_t watchdogOn = 0x48;

struct Options : tsim::tools::CommonOptions {
    std::string firmware;  // empty: the build's own
    std::string bootloader;
    bool blank = false;
    double volts = 2.5;
    bool checkSleep = false;
};

bool takeOption(std::string_view option, tsim::tools::Arguments& args, Options& o) {
    if (option == "--firmware" || option == "--bootloader") {
        const char* v = args.value();
        if (!v || !*v) return false;
        (option == "--firmware" ? o.firmware : o.bootloader) = v;
    } else if (option == "--check-sleep") {
        o.checkSleep = true;
    } else if (option == "--blank") {
        o.blank = true;
    } else if (option == "--volts") {
        const char* v = args.value();
        if (!v || !parseVolts(v, o.volts)) return false;
    } else {
        return false;
    }
    return true;
}

class Emulator {
public:
    explicit Emulator(Options o) : opt_(std::move(o)) { current_ = this; }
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
        if (opt_.blank && (opt_.bootloader.empty() || !opt_.firmware.empty())) {
            std::fputs("tanksim-avr: --blank goes with --bootloader and without --firmware\n",
                       stderr);
            return 2;
        }
        if (!opt_.blank && opt_.firmware.empty()) opt_.firmware = TANKSIM_FIRMWARE_ELF;
        HexImage program;
        if (!opt_.blank && !readProgram(program)) return 1;
        if (opt_.checkSleep && !elf_) {
            std::fputs("tanksim-avr: --check-sleep needs the firmware's ELF file\n", stderr);
            return 1;
        }
        std::strcpy(firmware_.mmcu, "atmega328p");
        firmware_.frequency = frequency;
        avr_ = avr_make_mcu_by_name(firmware_.mmcu);
        if (!avr_ || avr_init(avr_) != 0) {
            std::fputs("tanksim-avr: cannot make an ATmega328P\n", stderr);
            return 1;
        }
        if (elf_) {
            avr_load_firmware(avr_, &firmware_);
        } else if (!loadHex(program)) {
            return 1;
        }
        avr_->frequency = frequency;
        avr_->vcc = avr_->avcc = avr_->aref = referenceMillivolts;
        if (!opt_.bootloader.empty() && (!loadBootloader() || !lockBootSection())) return 1;
        if (opt_.checkSleep && !findFirmwareState()) return 1;
        // The emulator keeps to the clock itself, between slices.
        avr_->sleep = [](avr_t*, avr_cycle_count_t howLong) { current_->sleeping(howLong); };
        if (!connect()) {
            std::fputs("tanksim-avr: the chip has no serial port 0\n", stderr);
            return 1;
        }

        if (const std::string error = line_.open(opt_.link, !opt_.bootloader.empty());
            !error.empty()) {
            std::fprintf(stderr, "tanksim-avr: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", line_.path().c_str());
        std::fflush(stdout);

        setVolts(opt_.volts);
        stdinOpen_ = opt_.fromStdin;
        fromProgram_.reserve(4096);
        start_ = Clock::now();
        nextReport_ = start_ + std::chrono::seconds(1);
        avr_cycle_timer_register(avr_, sliceCycles, &Emulator::slice, this);
        while (!tsim::tools::stopRequested()) {
            if (portOpened_) resetForOpen();
            if (resetSeen_) reportReset();
            const int state = avr_run(avr_);
            if (state == cpu_Done || state == cpu_Crashed) {
                std::fprintf(stderr, "tanksim-avr: the firmware stopped (%s)\n",
                             state == cpu_Done ? "asleep with interrupts off" : "crashed");
                return 1;
            }
        }
        report_.printCount();
        if (badSleeps_ > 0) {
            std::fprintf(stderr, "tanksim-avr: the firmware slept %lld time(s) with work left\n",
                         badSleeps_);
            return 3;
        }
        return 0;
    }

private:
    // The program for the flash: an ELF file, read by simavr, or Intel HEX,
    // into `hex`.
    bool readProgram(HexImage& hex) {
        const char* path = opt_.firmware.c_str();
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "tanksim-avr: cannot read the firmware %s\n", path);
            return false;
        }
        const std::string content = text.str();
        if (content.size() >= 4 && content[0] == '\x7f' && content.compare(1, 3, "ELF") == 0) {
            elf_ = elf_read_firmware(path, &firmware_) == 0;
            if (!elf_) std::fprintf(stderr, "tanksim-avr: cannot load the firmware %s\n", path);
            return elf_;
        }
        hex = readIntelHex(content);
        if (hex.error.empty() && hex.chunks.empty()) hex.error = "no data";
        if (!hex.error.empty()) {
            std::fprintf(stderr, "tanksim-avr: the firmware %s is neither ELF nor Intel HEX: %s\n",
                         path, hex.error.c_str());
            return false;
        }
        return true;
    }

    // Puts a program in Intel HEX into the flash, as a programmer would.
    bool loadHex(const HexImage& hex) {
        const std::uint32_t flashSize = avr_->flashend + 1;
        if (hex.high() > flashSize) {
            std::fprintf(stderr, "tanksim-avr: the firmware %s reaches past the flash's end\n",
                         opt_.firmware.c_str());
            return false;
        }
        for (const HexChunk& chunk : hex.chunks)
            std::copy(chunk.bytes.begin(), chunk.bytes.end(), avr_->flash + chunk.address);
        avr_->codeend = avr_->flashend;
        return true;
    }

    // Puts the bootloader's image into the flash's boot section and makes its
    // start the reset vector.
    bool loadBootloader() {
        std::ifstream in(opt_.bootloader, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "tanksim-avr: cannot read the bootloader %s\n",
                         opt_.bootloader.c_str());
            return false;
        }
        const tsim::avr::HexImage image = tsim::avr::readIntelHex(text.str());
        const std::uint32_t flashSize = avr_->flashend + 1;
        // The boot section the BOOTSZ fuses would choose: the smallest that
        // holds the image.
        std::uint32_t bootSize = 512;
        while (bootSize < 4096 && image.low() < flashSize - bootSize) bootSize *= 2;
        std::string error = image.error;
        if (error.empty() && (image.chunks.empty() || image.low() < flashSize - bootSize))
            error = "no image for a boot section of the last 4 KiB of the flash";
        if (!error.empty()) {
            std::fprintf(stderr, "tanksim-avr: the bootloader %s: %s\n", opt_.bootloader.c_str(),
                         error.c_str());
            return false;
        }
        std::size_t outside = 0;
        for (const tsim::avr::HexChunk& chunk : image.chunks)
            for (std::size_t k = 0; k < chunk.bytes.size(); ++k) {
                const std::uint32_t address = chunk.address + static_cast<std::uint32_t>(k);
                if (address < flashSize) {
                    avr_->flash[address] = chunk.bytes[k];
                } else {
                    ++outside;
                }
            }
        // Debian's optiboot for the ATmega328P is built 20 bytes too long:
        // no programmer writes those, and the chip's program counter wraps
        // round from the last word to the first.
        if (outside > 0)
            std::fprintf(stderr,
                         "tanksim-avr: %zu byte(s) of the bootloader lie past the end of the "
                         "flash and are left out\n",
                         outside);
        // simavr stops at the end of the flash rather than wrap round: give it
        // copies of the flash above the first, so that a jump past the end
        // lands where it would on the chip. Two copies take a blank chip's
        // run through the flash and its bootloader round twice; past them, a
        // field of JMP 0 takes it back to the start.
        auto* flash = static_cast<std::uint8_t*>(
            std::realloc(avr_->flash, flashCopies * flashSize + jumpField));
        if (!flash) return false;
        avr_->flash = flash;
        flashSize_ = flashSize;
        copyFlash();
        constexpr std::uint8_t jumpToStart[4] = {0x0c, 0x94, 0x00, 0x00};
        for (std::uint32_t k = 0; k < jumpField; k += sizeof jumpToStart)
            std::memcpy(flash + flashCopies * flashSize + k, jumpToStart, sizeof jumpToStart);
        avr_->flashend = flashCopies * flashSize + jumpField - 1;
        avr_->reset_pc = avr_->pc = flashSize - bootSize;
        bootStart_ = flashSize - bootSize;
        watchOpens_ = true;
        return true;
    }

    // The lock bits of a Uno or Nano (0x0F): SPM erases and writes pages of
    // the application section only. simavr 1.6 has no lock bits, so its SPM
    // runs under a watch that puts back what it may not change: all of the
    // boot section, and anything outside the page Z points into (simavr's
    // page erase starts at Z itself). After each write the copy of the flash
    // above its end is brought up to date.
    bool lockBootSection() {
        for (avr_io_t* io = avr_->io_port; io; io = io->next)
            if (std::strcmp(io->kind, "flash") == 0) flash_ = reinterpret_cast<avr_flash_t*>(io);
        if (!flash_ || flash_->spm_pagesize == 0) {
            std::fputs("tanksim-avr: the chip has no self-programming\n", stderr);
            return false;
        }
        simavrSpm_ = flash_->io.ioctl;
        flash_->io.ioctl = &Emulator::onSpm;
        flashBefore_.resize(flashSize_);
        return true;
    }
    static int onSpm(avr_io_t* io, std::uint32_t ctl, void* param) {
        Emulator* self = current_;
        if (ctl != AVR_IOCTL_FLASH_SPM) return self->simavrSpm_(io, ctl, param);
        return self->selfProgram(io, param);
    }
    int selfProgram(avr_io_t* io, void* param) {
        avr_t* avr = avr_;
        const bool pageWork =
            avr_regbit_get(avr, flash_->selfprgen)
            && (avr_regbit_get(avr, flash_->pgers) || avr_regbit_get(avr, flash_->pgwrt));
        if (!pageWork) return simavrSpm_(io, AVR_IOCTL_FLASH_SPM, param);
        const bool erase = avr_regbit_get(avr, flash_->pgers);
        const std::uint32_t pageSize = flash_->spm_pagesize;
        const std::uint32_t z = static_cast<std::uint32_t>(avr->data[R_ZH] << 8 | avr->data[R_ZL]);
        const std::uint32_t page = z & ~(pageSize - 1) & (flashSize_ - 1);
        std::uint8_t* flash = avr->flash;
        std::memcpy(flashBefore_.data(), flash, flashSize_);
        const int result = simavrSpm_(io, AVR_IOCTL_FLASH_SPM, param);
        if (page >= bootStart_) {
            std::memcpy(flash, flashBefore_.data(), flashSize_);
            ++pagesRefused_;
        } else {
            std::memcpy(flash, flashBefore_.data(), page);
            std::memcpy(flash + page + pageSize, flashBefore_.data() + page + pageSize,
                        flashSize_ - page - pageSize);
            if (erase) {
                std::memset(flash + page, 0xff, pageSize);
            } else {
                ++pagesWritten_;
            }
        }
        copyFlash();
        return result;
    }
    // Brings the copies of the flash above its end up to date.
    void copyFlash() {
        for (std::uint32_t k = 1; k < flashCopies; ++k)
            std::memcpy(avr_->flash + k * flashSize_, avr_->flash, flashSize_);
    }
    // What the bootloader did to the flash since the last report.
    void reportFlash() {
        if (pagesWritten_ > 0) std::printf("flash written (%ld pages)\n", pagesWritten_);
        if (pagesRefused_ > 0)
            std::printf("boot section locked (%ld erases or writes refused)\n", pagesRefused_);
        if (pagesWritten_ > 0 || pagesRefused_ > 0) std::fflush(stdout);
        pagesWritten_ = pagesRefused_ = 0;
    }

    // A program has opened the device: the chip resets with EXTRF, and what
    // was on the line from the last program is gone, with what is still in
    // the pseudo-terminal: on a real line it left before the chip's reset.
    void resetForOpen() {
        reportFlash();
        portOpened_ = false;
        char buf[256];
        while (::read(line_.master(), buf, sizeof buf) > 0) {
        }
        fromProgram_.clear();
        fed_ = 0;
        toProgram_.clear();
        toChip_.clear();
        toHost_.clear();
        avr_reset(avr_);
        resetSeen_ = false;
        avr_regbit_set(avr_, avr_->reset_flags.extrf);
        std::puts("reset (port opened)");
        std::fflush(stdout);
    }

    // simavr 1.6 takes a new timeout for a watchdog that is already running
    // but goes on with the old one: optiboot's 16 ms after a bad command
    // would last its whole second. Start the new timeout as the chip does.
    static void onWatchdogWrite(avr_t* avr, avr_io_addr_t addr, std::uint8_t, void* param) {
        auto* self = static_cast<Emulator*>(param);
        const std::uint8_t now = avr->data[addr];
        if (((now ^ self->watchdogWas_) & watchdogPrescaler) && (now & watchdogOn))
            avr_ioctl(avr, AVR_IOCTL_WATCHDOG_RESET, nullptr);
        self->watchdogWas_ = now;
    }

    // Every reset of the chip, the watchdog's too, clears the cycle timers.
    static void onReset(avr_io_t* io) {
        Emulator* self = reinterpret_cast<ResetHook*>(io)->emulator;
        self->watchdogWas_ = self->avr_->data[wdtcsr];
        self->receiving_ = self->receiverHeld_ = false;  // the receiver starts empty
        avr_cycle_timer_register(self->avr_, sliceCycles, &Emulator::slice, self);
        self->resetSeen_ = true;
    }
    // After the other modules have reset: whether the watchdog did it.
    void reportReset() {
        resetSeen_ = false;
        reportFlash();
        if (avr_->data[mcusr()] & wdrf) {
            std::puts("reset (watchdog)");
            std::fflush(stdout);
        }
    }
    std::uint16_t mcusr() const { return avr_->reset_flags.wdrf.reg; }

    // The firmware's own state, for the check at SLEEP.
    bool findFirmwareState() {
        struct Want {
            const char* name;
            std::uint16_t* address;
        };
        for (const Want& w : {Want{"rxHead", &rxHead_}, Want{"rxTail", &rxTail_},
                              Want{"pollPending", &pollPending_}, Want{"txNext", &txNext_},
                              Want{"txEnd", &txEnd_}}) {
            const std::string wanted = std::string("(anonymous namespace)::") + w.name;
            bool found = false;
            for (std::uint32_t k = 0; k < firmware_.symbolcount && !found; ++k) {
                int status = 0;
                char* name =
                    abi::__cxa_demangle(firmware_.symbol[k]->symbol, nullptr, nullptr, &status);
                if (status == 0 && wanted == name) {
                    *w.address = static_cast<std::uint16_t>(firmware_.symbol[k]->addr);
                    found = true;
                }
                std::free(name);
            }
            if (!found) {
                std::fprintf(stderr, "tanksim-avr: --check-sleep: the firmware has no %s\n",
                             wanted.c_str());
                return false;
            }
        }
        return true;
    }

    // Called while the chip sleeps, once when it executes SLEEP and again for
    // each stretch it goes on sleeping. Interrupts are off from the firmware's
    // own check to its SLEEP, so what it checked still holds here.
    void sleeping(avr_cycle_count_t howLong) {
        if (opt_.checkSleep && avr_->cycle != sleepGoesOn_) {
            const std::uint8_t* ram = avr_->data;
            const char* wrong = nullptr;
            if (ram[rxHead_] != ram[rxTail_]) {
                wrong = "slept with a received byte waiting";
            } else if (ram[pollPending_] && ram[txNext_] == ram[txEnd_]) {
                wrong = "slept with a poll owed";
            }
            if (wrong && ++badSleeps_ <= 10) {
                std::puts(wrong);
                std::fflush(stdout);
            }
        }
        sleepGoesOn_ = avr_->cycle + 1 + howLong;
    }

    bool connect() {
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
        for (avr_io_t* io = avr_->io_port; io; io = io->next)
            if (std::strcmp(io->kind, "uart") == 0
                && reinterpret_cast<avr_uart_t*>(io)->name == '0')
                uart_ = reinterpret_cast<avr_uart_t*>(io);
        if (!uart_) return false;
        avr_irq_register_notify(uart_->rxc.irq + AVR_INT_IRQ_RUNNING, &Emulator::onReceiving, this);
        avr_register_io_write(avr_, wdtcsr, &Emulator::onWatchdogWrite, this);
        resetHook_.io.kind = "tanksim-avr";
        resetHook_.io.reset = &Emulator::onReset;
        resetHook_.emulator = this;
        avr_register_io(avr_, &resetHook_.io);
        return true;
    }

    static void onOutput(avr_irq_t*, std::uint32_t value, void* param) {
        auto* self = static_cast<Emulator*>(param);
        if (self->toHostClean_ && self->toHost_.empty()) {
            self->toProgram_.push_back(static_cast<char>(value));
        } else if (self->hostIn_ > 0) {
            self->toHost_.send(static_cast<std::uint8_t>(value),
                               static_cast<double>(self->avr_->cycle), self->chipBitTime());
        }
        if (static_cast<char>(value) == protocol::replyEnd) self->report_.count();
        if (self->opt_.checkSleep && static_cast<char>(value) == protocol::replyEnd)
            self->shiftReceiverBeat();
    }

    // With the sleep check on, the program's bytes reach the receiver one at
    // a time, each as the firmware takes the last, and after each reply the
    // receiver pauses and starts again a little further from the
    // transmitter's beat. simavr's receiver and transmitter each keep a beat
    // of one byte; with the pauses, over a flood of polls the firmware meets
    // a received byte at every point of its loop, the moment its reply's last
    // byte leaves among them.
    void shiftReceiverBeat() {
        receiverHeld_ = true;
        beatLead_ = (beatLead_ + beatStep) % beatRange;
        avr_cycle_timer_register(avr_, 2 * cyclesPerByte() - beatLead_, &Emulator::pacedFeed, this);
    }
    static avr_cycle_count_t pacedFeed(avr_t*, avr_cycle_count_t, void* param) {
        auto* self = static_cast<Emulator*>(param);
        self->receiverHeld_ = false;
        self->feedByte();
        return 0;
    }
    static void onReceiving(avr_irq_t*, std::uint32_t running, void* param) {
        auto* self = static_cast<Emulator*>(param);
        if (running && self->opt_.checkSleep && !self->receiverHeld_) self->feedByte();
    }

    // The time simavr's serial port takes for a byte, each way.
    avr_cycle_count_t cyclesPerByte() const { return uart_->cycles_per_byte; }

    // The receiver has room again (its buffer ran empty) or has none.
    static void onXon(avr_irq_t*, std::uint32_t, void* param) {
        auto* self = static_cast<Emulator*>(param);
        self->xon_ = true;
        if (!self->opt_.checkSleep) self->feed();
    }
    static void onXoff(avr_irq_t*, std::uint32_t value, void* param) {
        if (value) static_cast<Emulator*>(param)->xon_ = false;
    }
    static void onLamp(avr_irq_t*, std::uint32_t value, void* param) {
        static_cast<Emulator*>(param)->report_.lamp(value != 0);
    }

    // Hands the program's bytes to the receiver while it has room; paced
    // instead while the sleep check is on.
    void feed() {
        if (opt_.checkSleep) {
            // One byte starts the chain when none is on its way.
            if (!receiving_ && !receiverHeld_) feedByte();
            return;
        }
        while (xon_ && fed_ < fromProgram_.size()) feedByte();
    }
    void feedByte() {
        receiving_ = xon_ && fed_ < fromProgram_.size();
        if (!receiving_) return;
        std::uint32_t byte = fromProgram_[fed_++];
        if (framingErrorIn_ > 0 && --framingErrorIn_ == 0) byte |= UART_INPUT_FE;
        avr_raise_irq(input_, byte);
    }

    // The line speed the program set on its end of the pseudo-terminal, and
    // whether it is the chip's, each way.
    void readLineSpeed() {
        termios t{};
        if (::tcgetattr(line_.master(), &t) != 0) return;
        hostOut_ = baudOf(::cfgetospeed(&t));
        const speed_t in = ::cfgetispeed(&t);
        hostIn_ = in == B0 ? hostOut_ : baudOf(in);  // B0: the output speed
        const double chip = frequency / chipBitTime();
        toChipClean_ = Wire::sameSpeed(hostOut_, chip);
        toHostClean_ = Wire::sameSpeed(hostIn_, chip);
        if (hostIn_ == 0) toHost_.clear();
    }
    // The chip's bit time in cycles: 16 (8 with U2X0) x (UBRR0 + 1).
    double chipBitTime() const {
        const unsigned ubrr =
            (avr_->data[uart_->ubrrh.reg] & 0x0f) << 8 | avr_->data[uart_->ubrrl.reg];
        return (avr_regbit_get(avr_, uart_->u2x) ? 8.0 : 16.0) * (ubrr + 1);
    }

    void setVolts(double volts) { avr_raise_irq(analog_, simavrMillivolts(adcReading(volts))); }

    // Runs every millisecond of the chip's time.
    static avr_cycle_count_t slice(avr_t*, avr_cycle_count_t when, void* param) {
        static_cast<Emulator*>(param)->exchange();
        return when + sliceCycles;
    }

    void exchange() {
        if (watchOpens_) {
            const bool open = line_.deviceOpen();
            if (open && !deviceWasOpen_) portOpened_ = true;
            if (!open && deviceWasOpen_) {
                reportFlash();
                std::puts("port closed");
                std::fflush(stdout);
            }
            deviceWasOpen_ = open;
            if (portOpened_) return;  // the chip resets before it runs on
        }
        const double cycle = static_cast<double>(avr_->cycle);
        // The program's bytes leave at its speed: the next are read once the
        // last have reached the chip. The speed is read after them, so that
        // bytes written just after a change of speed go at the new one.
        const bool reading = fed_ == fromProgram_.size() && toChip_.freeAt() <= cycle;
        unsigned char buf[256];
        const ssize_t n = reading ? ::read(line_.master(), buf, sizeof buf) : 0;
        readLineSpeed();
        if (reading) {
            fromProgram_.clear();
            fed_ = 0;
            const bool clean = toChipClean_ && toChip_.empty();
            for (ssize_t k = 0; k < n; ++k) {
                if (clean) {
                    fromProgram_.push_back(buf[k]);
                } else if (hostOut_ > 0) {
                    toChip_.send(buf[k], cycle, frequency / hostOut_);
                }
            }
        }
        if (!toChip_.empty())
            toChip_.receive(cycle, chipBitTime(), [this](std::uint8_t byte, bool framingError) {
                fromProgram_.push_back(byte | (framingError ? std::uint32_t{UART_INPUT_FE} : 0u));
            });
        if (!toHost_.empty() && hostIn_ > 0)
            toHost_.receive(cycle, frequency / hostIn_, [this](std::uint8_t byte, bool) {
                // A terminal in raw mode passes a broken byte on as it came.
                toProgram_.push_back(static_cast<char>(byte));
            });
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
            constexpr std::string_view framing = "framing-error ";
            if (line.substr(0, framing.size()) == framing) {
                const long n = std::atol(text.c_str() + framing.size());
                if (n > 0) {
                    framingErrorIn_ = n;
                    std::printf("framing error on byte %ld from now\n", n);
                } else {
                    std::printf("not a byte count: %s\n", text.c_str() + framing.size());
                }
            } else if (parseVolts(text.c_str(), volts)) {
                setVolts(volts);
                std::printf("A1 %s V, reading %d\n", text.c_str(), adcReading(volts));
            } else {
                std::printf("not a voltage from 0 to 5: %s\n", text.c_str());
            }
            std::fflush(stdout);
        });
    }

    // The emulator as an I/O module of the chip, told of every reset.
    struct ResetHook {
        avr_io_t io{};  // first, as simavr sees it
        Emulator* emulator = nullptr;
    };
    // The one emulator, for simavr's callbacks that take no parameter.
    static inline Emulator* current_ = nullptr;

    Options opt_;
    bool elf_ = false;  // the program came from an ELF file
    ResetHook resetHook_;
    std::uint32_t flashSize_ = 0;  // with a bootloader: the flash's size, without the copy
    std::uint32_t bootStart_ = 0;  // and where its boot section starts
    avr_flash_t* flash_ = nullptr;
    int (*simavrSpm_)(avr_io_t*, std::uint32_t, void*) = nullptr;
    std::vector<std::uint8_t> flashBefore_;  // the flash before an SPM
    long pagesWritten_ = 0, pagesRefused_ = 0;
    bool watchOpens_ = false;  // a bootloader: reset when the port opens
    bool deviceWasOpen_ = false;
    bool portOpened_ = false;  // a reset for an open is due
    bool resetSeen_ = false;
    std::uint8_t watchdogWas_ = 0;  // WDTCSR after the last write
    long framingErrorIn_ = 0;       // the byte to feed with a framing error, counting down
    avr_cycle_count_t sleepGoesOn_ = 0;
    // The receiver's beat, shifted by this much after each reply, within a
    // stretch longer than a turn of the firmware's loop.
    static constexpr avr_cycle_count_t beatStep = 3, beatRange = 900;
    avr_cycle_count_t beatLead_ = 0;
    bool receiverHeld_ = false;  // paused until a new beat
    bool receiving_ = false;     // a byte is on its way to the firmware
    long long badSleeps_ = 0;
    std::uint16_t rxHead_ = 0, rxTail_ = 0, pollPending_ = 0, txNext_ = 0, txEnd_ = 0;
    elf_firmware_t firmware_{};
    avr_t* avr_ = nullptr;
    avr_irq_t* input_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    avr_irq_t* analog_ = nullptr;
    tsim::tools::BoardLine line_;
    // Read from the program, handed to the chip from fed_ on: bytes with
    // simavr's flag for a framing error.
    std::vector<std::uint32_t> fromProgram_;
    std::size_t fed_ = 0;
    bool xon_ = false;
    std::string toProgram_;  // sent by the chip, not yet written to the program
    // The line each way when the program's speed is not the chip's.
    Wire toChip_, toHost_;
    double hostOut_ = 0, hostIn_ = 0;  // the program's line speed (baud), each way
    bool toChipClean_ = true, toHostClean_ = true;
    tsim::tools::Report report_{"replies", true};  // the lamp pin is low at reset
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
