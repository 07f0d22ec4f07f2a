#pragma once

#include <cstdint>

namespace tsim {

// The program's one source of uniform random numbers. Every stage that needs
// randomness draws from the same object, in a fixed order, so a run is
// reproducible from its seed. The program seeds it from the clock; tests
// construct it with a seed of their choice.
//
// The generator is xoshiro256+ (Blackman and Vigna), seeded through splitmix64;
// its top 53 bits give a double in [0, 1).
class Random {
public:
    explicit Random(std::uint64_t seed);

    // Seed from the high-resolution clock.
    static Random fromClock();

    // The next uniform number in [0, 1).
    double uniform() {
        ++draws_;
        const std::uint64_t result = s_[0] + s_[3];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = (s_[3] << 45) | (s_[3] >> 19);
        return static_cast<double>(result >> 11) * 0x1.0p-53;
    }

    // How many numbers have been drawn since construction.
    std::uint64_t draws() const { return draws_; }

private:
    std::uint64_t s_[4];
    std::uint64_t draws_ = 0;
};

}  // namespace tsim
