#include "solver/random.h"

#include <bit>
#include <chrono>
#include <cstring>

#include "solver/isa.h"

// The vector helpers are always inlined, so no vector crosses a call and the
// ABI note about passing wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tsim {

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

using Words [[gnu::vector_size(Random::kStreams * sizeof(std::uint64_t))]] = std::uint64_t;
using Reals [[gnu::vector_size(Random::kStreams * sizeof(double))]] = double;

// Advance all streams `steps` times, writing their numbers stream by stream
// for each step. Integer operations and one exact subtraction: every
// instruction set gives the same numbers.
[[gnu::always_inline]] inline void generate(std::uint64_t (&state)[4][Random::kStreams],
                                            double* out, int steps) {
    Words s0, s1, s2, s3;
    std::memcpy(&s0, state[0], sizeof s0);
    std::memcpy(&s1, state[1], sizeof s1);
    std::memcpy(&s2, state[2], sizeof s2);
    std::memcpy(&s3, state[3], sizeof s3);
    const Words one = Words{} + 0x3ff0000000000000ULL;  // the bits of 1.0
    for (int t = 0; t < steps; ++t) {
        const Words result = s0 + s3;
        const Words shifted = s1 << 17;
        s2 ^= s0;
        s3 ^= s1;
        s1 ^= s2;
        s0 ^= s3;
        s2 ^= shifted;
        s3 = (s3 << 45) | (s3 >> 19);
        // The top 52 bits as the fraction of a double in [1, 2), less 1.
        const Reals r = std::bit_cast<Reals>((result >> 12) | one) - 1.0;
        std::memcpy(out + t * Random::kStreams, &r, sizeof r);
    }
    std::memcpy(state[0], &s0, sizeof s0);
    std::memcpy(state[1], &s1, sizeof s1);
    std::memcpy(state[2], &s2, sizeof s2);
    std::memcpy(state[3], &s3, sizeof s3);
}

[[gnu::target("avx512f")]] void generateAvx512(std::uint64_t (&state)[4][Random::kStreams],
                                               double* out, int steps) {
    generate(state, out, steps);
}
[[gnu::target("avx2")]] void generateAvx2(std::uint64_t (&state)[4][Random::kStreams],
                                          double* out, int steps) {
    generate(state, out, steps);
}
void generateBaseline(std::uint64_t (&state)[4][Random::kStreams], double* out, int steps) {
    generate(state, out, steps);
}

}  // namespace

Random::Random(std::uint64_t seed) {
    for (int k = 0; k < kStreams; ++k)
        for (auto& word : state_) word[k] = splitmix64(seed);
}

Random Random::fromClock() {
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    return Random(static_cast<std::uint64_t>(ticks));
}

void Random::refill() {
    constexpr int steps = kBuffered / kStreams;
    switch (currentIsa()) {
        case Isa::avx512: generateAvx512(state_, buffer_, steps); break;
        case Isa::avx2: generateAvx2(state_, buffer_, steps); break;
        case Isa::baseline: generateBaseline(state_, buffer_, steps); break;
    }
    next_ = 0;
}

}  // namespace tsim
