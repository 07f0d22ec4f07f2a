#include "solver/random.h"

#include <chrono>

// The streams advance together in the vector unit, as many at a time as a
// vector holds (up to all eight), compiled for each instruction set in the
// build. Integer operations and one exact subtraction: every instruction set
// gives the same numbers.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "solver/random.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "solver/vectors-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tsim::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Advance all streams `steps` times, writing their numbers stream by stream
// for each step: out[t * kStreams + k] is step t of stream k. Word w of stream
// k is state[w * kStreams + k].
void Generate(std::uint64_t* HWY_RESTRICT state, double* HWY_RESTRICT out, int steps) {
    constexpr int kStreams = Random::kStreams;
    const hn::CappedTag<std::uint64_t, kStreams> du;
    const hn::Rebind<double, decltype(du)> dd;
    const int N = static_cast<int>(hn::Lanes(du));
    const auto one = hn::Set(du, 0x3ff0000000000000ULL);  // the bits of 1.0
    for (int k = 0; k < kStreams; k += N) {
        auto s0 = hn::LoadU(du, state + 0 * kStreams + k);
        auto s1 = hn::LoadU(du, state + 1 * kStreams + k);
        auto s2 = hn::LoadU(du, state + 2 * kStreams + k);
        auto s3 = hn::LoadU(du, state + 3 * kStreams + k);
        for (int t = 0; t < steps; ++t) {
            const auto result = hn::Add(s0, s3);
            const auto shifted = hn::ShiftLeft<17>(s1);
            s2 = hn::Xor(s2, s0);
            s3 = hn::Xor(s3, s1);
            s1 = hn::Xor(s1, s2);
            s0 = hn::Xor(s0, s3);
            s2 = hn::Xor(s2, shifted);
            s3 = hn::Or(hn::ShiftLeft<45>(s3), hn::ShiftRight<19>(s3));
            // The top 52 bits as the fraction of a double in [1, 2), less 1.
            const auto r =
                hn::Sub(hn::BitCast(dd, hn::Or(hn::ShiftRight<12>(result), one)), hn::Set(dd, 1.0));
            hn::StoreU(r, dd, out + t * kStreams + k);
        }
        hn::StoreU(s0, du, state + 0 * kStreams + k);
        hn::StoreU(s1, du, state + 1 * kStreams + k);
        hn::StoreU(s2, du, state + 2 * kStreams + k);
        hn::StoreU(s3, du, state + 3 * kStreams + k);
    }
}

// Numbers handed out in bulk: from[0..n - 1] copied to out.
void CopyNumbers(const double* HWY_RESTRICT from, double* HWY_RESTRICT out, int n) {
    CopyRun(hn::ScalableTag<double>(), from, out, n);
}

}  // namespace tsim::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tsim {

HWY_EXPORT(Generate);
HWY_EXPORT(CopyNumbers);

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

Random::Random(std::uint64_t seed) {
    for (int k = 0; k < kStreams; ++k)
        for (auto& word : state_) word[k] = splitmix64(seed);
}

std::uint64_t Random::clockSeed() {
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    return static_cast<std::uint64_t>(ticks);
}

Random Random::fromClock() { return Random(clockSeed()); }

void Random::uniform(double* out, int n) {
    while (n > 0) {
        int m = n;
        const double* numbers = take(m);
        HWY_DYNAMIC_DISPATCH(CopyNumbers)(numbers, out, m);
        out += m;
        n -= m;
    }
}

void Random::refill() {
    HWY_DYNAMIC_DISPATCH(Generate)(&state_[0][0], buffer_, kBuffered / kStreams);
    next_ = 0;
}

}  // namespace tsim
#endif  // HWY_ONCE
