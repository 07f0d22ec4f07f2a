#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>

// One direction of a serial line (8 data bits, no parity, 1 stop bit) whose
// two ends may run at different speeds, as a line between a program and a
// board set to another speed does. The transmitter puts frames on the wire at
// its speed; the receiver finds each start bit by its falling edge and samples
// the bits in their middles at its own speed, as a UART does: at the same
// speed it reads every byte as sent, at another it reads wrong bytes, more or
// fewer of them, and stop bits that are not there (framing errors).
//
// Times are in the chip's clock cycles, and so are the bit times.

namespace tsim::avr {

class Wire {
public:
    // Sends `byte` with `bitTime` cycles a bit from `when` on, or once the
    // frame before it has left. Returns when this frame ends.
    double send(std::uint8_t byte, double when, double bitTime);

    // The bytes a receiver with `bitTime` cycles a bit has taken in by `now`,
    // handed to `take(byte, framingError)` in order. Every frame that starts
    // before `now` must have been sent.
    template <class Take>
    void receive(double now, double bitTime, Take&& take) {
        Received r;
        while (next(now, bitTime, r)) take(r.byte, r.framingError);
    }

    // When the last frame sent ends.
    double freeAt() const { return freeAt_; }
    // Whether the receiver has read every frame.
    bool empty() const { return frames_.empty(); }
    // Takes every frame off the wire and lets the receiver start afresh.
    void clear();

    // Whether two ends at these speeds (baud) read each other's bytes: the
    // receiver's last sample, in the middle of the stop bit, stays well
    // inside it.
    static bool sameSpeed(double a, double b);

private:
    struct Frame {
        double start;
        double bit;
        std::uint8_t byte;
        double end() const { return start + 10 * bit; }
        // 0 (low) or 1 (high) at bit `k` of the frame: start bit, data LSB
        // first, stop bit.
        int level(int k) const { return k == 0 ? 0 : k == 9 ? 1 : (byte >> (k - 1)) & 1; }
    };
    struct Received {
        std::uint8_t byte;
        bool framingError;
    };
    bool next(double now, double bitTime, Received& out);
    // The line's level at `t`: high between frames.
    int level(double t) const;
    // The first high-to-low edge after `t`, or a negative time.
    double edgeAfter(double t) const;

    std::deque<Frame> frames_;
    double searchFrom_ = -1;  // the receiver looks for a start bit after this
    double freeAt_ = 0;
};

// The line speed in baud that a terminal's speed setting stands for; 0 for
// B0 (hang up) or a setting it does not know.
double baudOf(speed_t speed);

}  // namespace tsim::avr
