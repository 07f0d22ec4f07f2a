#include "tools/avr/uartbridge.h"

#include <termios.h>
#include <unistd.h>
#include <cstring>

extern "C" {
#include <sim_io.h>
#include <sim_regbit.h>
}

#include "link/protocol.h"

namespace tsim::avr {

namespace {

// Bytes the chip sent that the program has not read yet; past this, the
// oldest are lost, as on a real line nobody listens to.
constexpr std::size_t outputLimit = 1 << 16;

// The receiver's beat, shifted by this much after each reply, within a
// stretch longer than a turn of the firmware's loop.
constexpr avr_cycle_count_t beatStep = 3, beatRange = 900;

}  // namespace

bool UartBridge::connect() {
    // The chip's serial bytes go to the pseudo-terminal, not to a console.
    std::uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

    const std::uint32_t uart = AVR_IOCTL_UART_GETIRQ('0');
    input_ = avr_io_getirq(avr_, uart, UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr_, uart, UART_IRQ_OUTPUT), &UartBridge::onOutput,
                            this);
    avr_irq_register_notify(avr_io_getirq(avr_, uart, UART_IRQ_OUT_XON), &UartBridge::onXon, this);
    avr_irq_register_notify(avr_io_getirq(avr_, uart, UART_IRQ_OUT_XOFF), &UartBridge::onXoff,
                            this);
    for (avr_io_t* io = avr_->io_port; io; io = io->next)
        if (std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t*>(io)->name == '0')
            uart_ = reinterpret_cast<avr_uart_t*>(io);
    if (!uart_) return false;
    avr_irq_register_notify(uart_->rxc.irq + AVR_INT_IRQ_RUNNING, &UartBridge::onReceiving, this);
    fromProgram_.reserve(4096);
    return true;
}

void UartBridge::onOutput(avr_irq_t*, std::uint32_t value, void* param) {
    auto* self = static_cast<UartBridge*>(param);
    if (self->toHostClean_ && self->toHost_.empty()) {
        self->toProgram_.push_back(static_cast<char>(value));
    } else if (self->hostIn_ > 0) {
        self->toHost_.send(static_cast<std::uint8_t>(value), static_cast<double>(self->avr_->cycle),
                           self->chipBitTime());
    }
    if (static_cast<char>(value) == protocol::replyEnd) {
        self->replies_.count();
        if (self->paced_) self->shiftBeat();
    }
}

// Paced, the program's bytes reach the receiver one at a time, each as the
// firmware takes the last, and after each reply the receiver pauses and
// starts again a little further from the transmitter's beat. simavr's
// receiver and transmitter each keep a beat of one byte; with the pauses,
// over a flood of polls the firmware meets a received byte at every point of
// its loop, the moment its reply's last byte leaves among them.
void UartBridge::shiftBeat() {
    receiverHeld_ = true;
    beatLead_ = (beatLead_ + beatStep) % beatRange;
    // The time simavr's serial port takes for a byte, each way.
    const avr_cycle_count_t cyclesPerByte = uart_->cycles_per_byte;
    avr_cycle_timer_register(avr_, 2 * cyclesPerByte - beatLead_, &UartBridge::pacedFeed, this);
}

avr_cycle_count_t UartBridge::pacedFeed(avr_t*, avr_cycle_count_t, void* param) {
    auto* self = static_cast<UartBridge*>(param);
    self->receiverHeld_ = false;
    self->feedByte();
    return 0;
}

void UartBridge::onReceiving(avr_irq_t*, std::uint32_t running, void* param) {
    auto* self = static_cast<UartBridge*>(param);
    if (running && self->paced_ && !self->receiverHeld_) self->feedByte();
}

// The receiver has room again (its buffer ran empty) or has none.
void UartBridge::onXon(avr_irq_t*, std::uint32_t, void* param) {
    auto* self = static_cast<UartBridge*>(param);
    self->xon_ = true;
    if (!self->paced_) self->feed();
}

void UartBridge::onXoff(avr_irq_t*, std::uint32_t value, void* param) {
    if (value) static_cast<UartBridge*>(param)->xon_ = false;
}

// Hands the program's bytes to the receiver while it has room; one to start
// the chain when none is on its way, paced.
void UartBridge::feed() {
    if (paced_) {
        if (!receiving_ && !receiverHeld_) feedByte();
        return;
    }
    while (xon_ && fed_ < fromProgram_.size()) feedByte();
}

void UartBridge::feedByte() {
    receiving_ = xon_ && fed_ < fromProgram_.size();
    if (!receiving_) return;
    std::uint32_t byte = fromProgram_[fed_++];
    if (framingErrorIn_ > 0 && --framingErrorIn_ == 0) byte |= UART_INPUT_FE;
    avr_raise_irq(input_, byte);
}

// The line speed the program set on its end of the pseudo-terminal, and
// whether it is the chip's, each way.
void UartBridge::readLineSpeed() {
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
double UartBridge::chipBitTime() const {
    const unsigned ubrr = (avr_->data[uart_->ubrrh.reg] & 0x0f) << 8 | avr_->data[uart_->ubrrl.reg];
    return (avr_regbit_get(avr_, uart_->u2x) ? 8.0 : 16.0) * (ubrr + 1);
}

void UartBridge::exchange() {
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
        const ssize_t written = ::write(line_.master(), toProgram_.data(), toProgram_.size());
        if (written > 0) toProgram_.erase(0, static_cast<std::size_t>(written));
        if (toProgram_.size() > outputLimit) toProgram_.erase(0, toProgram_.size() - outputLimit);
    }
}

void UartBridge::drop() {
    char buf[256];
    while (::read(line_.master(), buf, sizeof buf) > 0) {
    }
    fromProgram_.clear();
    fed_ = 0;
    toProgram_.clear();
    toChip_.clear();
    toHost_.clear();
}

}  // namespace tsim::avr
