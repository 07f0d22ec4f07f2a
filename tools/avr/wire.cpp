#include "tools/avr/wire.h"

#include <algorithm>
#include <cmath>

namespace tsim::avr {

double Wire::send(std::uint8_t byte, double when, double bitTime) {
    const double start = std::max(when, freeAt_);
    frames_.push_back({start, bitTime, byte});
    freeAt_ = frames_.back().end();
    return freeAt_;
}

void Wire::clear() {
    frames_.clear();
    searchFrom_ = -1;
    freeAt_ = 0;
}

bool Wire::sameSpeed(double a, double b) {
    // The last sample lands 9.5 bits into the frame; at 4 % apart it is still
    // 0.12 of a bit inside the stop bit.
    return a > 0 && b > 0 && std::fabs(a - b) <= 0.04 * std::max(a, b);
}

int Wire::level(double t) const {
    for (const Frame& f : frames_) {
        if (t < f.start) break;
        if (t < f.end()) return f.level(static_cast<int>((t - f.start) / f.bit));
    }
    return 1;
}

double Wire::edgeAfter(double t) const {
    for (const Frame& f : frames_) {
        if (f.start > t) return f.start;  // from a stop bit or an idle line
        if (f.end() <= t) continue;
        // Inside the frame: a 1 followed by a 0 among the data bits.
        for (int k = 2; k <= 8; ++k) {
            const double at = f.start + k * f.bit;
            if (at > t && f.level(k - 1) == 1 && f.level(k) == 0) return at;
        }
    }
    return -1;
}

bool Wire::next(double now, double bitTime, Received& out) {
    for (;;) {
        while (!frames_.empty() && frames_.front().end() <= searchFrom_) frames_.pop_front();
        const double edge = edgeAfter(searchFrom_);
        if (edge < 0) {
            // No start bit left to find: a frame still to come brings the next.
            frames_.clear();
            return false;
        }
        if (edge + 9.5 * bitTime > now) return false;
        if (level(edge + 0.5 * bitTime) != 0) {  // too short for a start bit
            searchFrom_ = edge + 0.5 * bitTime;
            continue;
        }
        unsigned byte = 0;
        for (int k = 1; k <= 8; ++k)
            byte |= static_cast<unsigned>(level(edge + (k + 0.5) * bitTime)) << (k - 1);
        out.byte = static_cast<std::uint8_t>(byte);
        out.framingError = level(edge + 9.5 * bitTime) == 0;
        searchFrom_ = edge + 9.5 * bitTime;
        return true;
    }
}

double baudOf(speed_t speed) {
    struct Known {
        speed_t setting;
        double baud;
    };
    static constexpr Known known[] = {
        {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134.5},
        {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
        {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
        {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
        {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
        {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
        {B1500000, 1500000}, {B2000000, 2000000},
    };
    for (const Known& k : known)
        if (k.setting == speed) return k.baud;
    return 0;
}

}  // namespace tsim::avr
