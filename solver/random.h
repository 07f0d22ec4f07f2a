#pragma once

#include <algorithm>
#include <cstdint>

namespace tsim {

// The program's one source of uniform random numbers. Every stage that needs
// randomness draws from the same object, in a fixed order, so a run is
// reproducible from its seed. The program seeds it from the clock; tests
// construct it with a seed of their choice.
//
// The generator runs eight xoshiro256+ streams (Blackman and Vigna) side by
// side, each seeded through splitmix64, and hands out their numbers in turn:
// draw 8t + k is the t-th number of stream k. The streams advance together in
// the vector unit, 64 numbers at a time, so a draw costs little more than a
// load. A number's top 52 bits give a double in [0, 1): a multiple of 2^-52.
class Random {
public:
    explicit Random(std::uint64_t seed);

    // Seed from the high-resolution clock: clockSeed().
    static Random fromClock();
    static std::uint64_t clockSeed();

    // The next uniform number in [0, 1).
    double uniform() {
        if (next_ == kBuffered) [[unlikely]]
            refill();
        ++draws_;
        return buffer_[next_++];
    }

    // The next n uniform numbers into out[0..n - 1], as n calls of uniform()
    // would give them, at less than a call's cost each.
    void uniform(double* out, int n);

    // Up to n (n > 0) of the next numbers where they are made: sets n to how
    // many are given (at least one) and returns them. They count as drawn, and
    // stay until the next draw.
    const double* take(int& n) {
        if (next_ == kBuffered) [[unlikely]]
            refill();
        n = std::min(n, kBuffered - next_);
        const double* numbers = buffer_ + next_;
        next_ += n;
        draws_ += static_cast<std::uint64_t>(n);
        return numbers;
    }

    // How many numbers have been drawn since construction.
    std::uint64_t draws() const { return draws_; }

    static constexpr int kStreams = 8;

private:
    static constexpr int kBuffered = 64;  // numbers made per refill
    void refill();

    std::uint64_t state_[4][kStreams];  // word w of stream k is state_[w][k]
    double buffer_[kBuffered];
    int next_ = kBuffered;
    std::uint64_t draws_ = 0;
};

}  // namespace tsim
