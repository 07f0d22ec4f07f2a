// The board's firmware on the emulated ATmega328P itself (simavr), for what
// only the chip's memory shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_irq.h>
}

namespace tsim {
namespace {

constexpr std::uint32_t frequency = 16000000;

// The chip with a firmware loaded, run as fast as the emulator goes.
class Chip {
public:
    explicit Chip(const char* elf) {
        if (elf_read_firmware(elf, &firmware_) != 0) return;
        std::strcpy(firmware_.mmcu, "atmega328p");
        firmware_.frequency = frequency;
        avr_ = avr_make_mcu_by_name(firmware_.mmcu);
        if (!avr_ || avr_init(avr_) != 0) {
            avr_ = nullptr;
            return;
        }
        avr_load_firmware(avr_, &firmware_);
        avr_->frequency = frequency;
        // Its sleeps take no time of ours.
        avr_->sleep = [](avr_t*, avr_cycle_count_t) {};
        // The bytes it sends stay on the chip's line.
        std::uint32_t flags = 0;
        avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
        flags &= ~AVR_UART_FLAG_STDIO;
        avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
        input_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    }
    ~Chip() {
        if (avr_) avr_terminate(avr_);
    }
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    bool made() const { return avr_ != nullptr && input_ != nullptr; }

    // Runs the chip for `ms` of its own time; false if it stopped.
    bool run(int ms) {
        const avr_cycle_count_t end = avr_->cycle + static_cast<avr_cycle_count_t>(ms) * 16000;
        while (avr_->cycle < end) {
            const int state = avr_run(avr_);
            if (state == cpu_Done || state == cpu_Crashed) return false;
        }
        return true;
    }

    // A byte on the chip's receiving line.
    void receive(std::uint8_t byte) { avr_raise_irq(input_, byte); }

    // The byte of the data memory at the firmware's symbol `name`, or -1.
    int byteAt(const std::string& name) const {
        for (std::uint32_t k = 0; k < firmware_.symbolcount; ++k)
            if (name == firmware_.symbol[k]->symbol)
                return avr_->data[static_cast<std::uint16_t>(firmware_.symbol[k]->addr)];
        return -1;
    }

    // The program counter, in bytes.
    std::uint32_t pc() const { return avr_->pc; }

private:
    elf_firmware_t firmware_{};
    avr_t* avr_ = nullptr;
    avr_irq_t* input_ = nullptr;
};

// Why the firmware last started: the reset flags (MCUSR) as the chip started
// it, and 0x80 once the watchdog's interrupt has restarted it after its main
// loop stopped (the test build stops it at the byte ETX).
TEST(ChipMemory, TheWatchdogsRestartLeavesItsMarkInTheResetCause) {
    Chip chip(TANKSIM_FIRMWARE_HANG_ELF);
    ASSERT_TRUE(chip.made()) << TANKSIM_FIRMWARE_HANG_ELF;
    ASSERT_TRUE(chip.run(100));
    const int atStart = chip.byteAt("tanksimResetCause");
    ASSERT_GE(atStart, 0) << "the firmware has no tanksimResetCause";
    EXPECT_EQ(atStart & 0x80, 0) << "a power-on counted as the watchdog's restart";

    chip.receive(0x03);
    // Half a second of the watchdog, and time to start again.
    ASSERT_TRUE(chip.run(1500));
    EXPECT_EQ(chip.byteAt("tanksimResetCause"), 0x80);
}

}  // namespace
}  // namespace tsim
