#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <avr_uart.h>
#include <sim_cycle_timers.h>
#include <sim_irq.h>
}

#include "tools/avr/chip.h"
#include "tools/avr/wire.h"
#include "tools/boardcommon/boardline.h"
#include "tools/boardcommon/boardtool.h"

// The chip's serial port 0 bridged to the board's pseudo-terminal. The line
// runs at the speed the program set on its end; where that differs from the
// chip's (UBRR0, U2X0), the bytes each way reach the other end as a UART at
// the other speed reads them: wrong, and with framing errors.
//
// The program's bytes go to the chip's receiver as fast as its input buffer
// takes them; paced instead, one at a time, for the sleep check (see
// shiftBeat). The chip's bytes go to the program, and each reply's end counts
// in `replies`.

namespace tsim::avr {

class UartBridge final : public ChipModule {
public:
    UartBridge(avr_t* avr, const tools::BoardLine& line, tools::Report& replies, bool paced)
        : ChipModule(avr, "tanksim-avr serial line"),
          line_(line),
          replies_(replies),
          paced_(paced) {}

    // Takes the chip's serial port 0 off the console and onto the line;
    // false when the chip has none.
    bool connect();

    // Passes on what has come each way since the last call, up to the chip's
    // present cycle.
    void exchange();

    // A program has opened the port: what the last one left on the line is
    // gone, with what is still in the pseudo-terminal; on a real line it
    // went by before the open.
    void drop();

    // The `n`th byte from the program from now on arrives with a framing
    // error.
    void framingErrorOn(long n) { framingErrorIn_ = n; }

    // After every reset the program reads `bytes` before anything the chip
    // sends.
    void noiseAfterReset(const std::vector<std::uint8_t>& bytes) {
        noise_.assign(bytes.begin(), bytes.end());
    }

protected:
    void chipReset() override {
        receiving_ = receiverHeld_ = false;  // the receiver starts empty
        toProgram_ += noise_;
    }

private:
    static void onOutput(avr_irq_t*, std::uint32_t value, void* param);
    static void onXon(avr_irq_t*, std::uint32_t, void* param);
    static void onXoff(avr_irq_t*, std::uint32_t value, void* param);
    static void onReceiving(avr_irq_t*, std::uint32_t running, void* param);
    static avr_cycle_count_t pacedFeed(avr_t*, avr_cycle_count_t, void* param);
    void shiftBeat();
    void feed();
    void feedByte();
    void readLineSpeed();
    double chipBitTime() const;

    const tools::BoardLine& line_;
    tools::Report& replies_;
    const bool paced_;
    avr_irq_t* input_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    // Read from the program, handed to the chip from fed_ on: bytes with
    // simavr's flag for a framing error.
    std::vector<std::uint32_t> fromProgram_;
    std::size_t fed_ = 0;
    bool xon_ = false;
    std::string toProgram_;  // sent by the chip, not yet written to the program
    std::string noise_;
    // The line each way when the program's speed is not the chip's.
    Wire toChip_, toHost_;
    double hostOut_ = 0, hostIn_ = 0;  // the program's line speed (baud), each way
    bool toChipClean_ = true, toHostClean_ = true;
    long framingErrorIn_ = 0;  // the byte to feed with a framing error, counting down
    avr_cycle_count_t beatLead_ = 0;
    bool receiverHeld_ = false;  // paused until a new beat
    bool receiving_ = false;     // a byte is on its way to the firmware
};

}  // namespace tsim::avr
