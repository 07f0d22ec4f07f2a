// The shared generator: eight streams side by side, handed out in turn and made
// in the vector unit. Every instruction set gives the numbers of eight plain
// xoshiro256+ streams, the streams are distinct, and the numbers spread evenly
// over [0, 1).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "solver/random.h"
#include "targets.h"

namespace tsim::test {
namespace {

std::vector<double> draw(std::uint64_t seed, int n) {
    Random r(seed);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (double& x : out) x = r.uniform();
    return out;
}

// The same numbers made one at a time: each stream seeded from splitmix64 in
// turn (its four words, then the next stream's), draw 8t + k the t-th number
// of stream k.
std::vector<double> drawPlainly(std::uint64_t seed, int n) {
    constexpr int streams = Random::kStreams;
    std::uint64_t state[streams][4];
    for (auto& stream : state)
        for (std::uint64_t& word : stream) {
            std::uint64_t z = (seed += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    std::vector<double> out;
    while (static_cast<int>(out.size()) < n)
        for (auto& s : state) {
            const std::uint64_t result = s[0] + s[3];
            const std::uint64_t t = s[1] << 17;
            s[2] ^= s[0];
            s[3] ^= s[1];
            s[1] ^= s[2];
            s[0] ^= s[3];
            s[2] ^= t;
            s[3] = (s[3] << 45) | (s[3] >> 19);
            out.push_back(std::ldexp(static_cast<double>(result >> 12), -52));
        }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

class GeneratorOnTarget : public PinnedTarget<> {};

INSTANTIATE_TEST_SUITE_P(Targets, GeneratorOnTarget, ::testing::ValuesIn(availableTargets()),
                         targetParamName);

TEST_P(GeneratorOnTarget, GivesThePlainStreamsNumbers) {
    for (std::uint64_t seed : {0ULL, 2024ULL, 0xffffffffffffffffULL}) {
        const std::vector<double> got = draw(seed, 10001), want = drawPlainly(seed, 10001);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0) << seed;
    }
}

TEST(Generator, CopiesContinueAlike) {
    // A copy taken mid-batch goes on with the same numbers as the original.
    Random a(5);
    for (int n = 0; n < 37; ++n) a.uniform();
    Random b = a;
    for (int n = 0; n < 500; ++n) ASSERT_EQ(a.uniform(), b.uniform()) << n;
    EXPECT_EQ(a.draws(), b.draws());
}

TEST_P(GeneratorOnTarget, BulkDrawsAreTheSingleDrawsInTurn) {
    // Runs of every length up to two buffers and the few taken in place, in
    // turn from one generator, so that they start anywhere in a buffer and end
    // in the next or beyond.
    const std::vector<double> want = draw(99, 20000);
    Random r(99);
    std::vector<double> got(want.size());
    std::size_t at = 0;
    for (int n = 0; at + static_cast<std::size_t>(n) <= got.size() && n <= 130; ++n) {
        r.uniform(got.data() + at, n);
        at += static_cast<std::size_t>(n);
        ASSERT_EQ(r.draws(), at) << n;
        // Some where they are made, so the next run starts elsewhere again.
        int given = n % 7 + 1;
        const double* taken = r.take(given);
        ASSERT_GE(given, 1);
        ASSERT_LE(given, n % 7 + 1);
        std::copy(taken, taken + given, got.begin() + static_cast<std::ptrdiff_t>(at));
        at += static_cast<std::size_t>(given);
        ASSERT_EQ(r.draws(), at) << n;
    }
    ASSERT_GT(at, 8000u);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), at * sizeof(double)), 0);
}

TEST(Generator, StreamsAreDistinctAndEven) {
    const int n = 1 << 18;
    const std::vector<double> x = draw(7, n);
    constexpr int streams = Random::kStreams, buckets = 16;
    int counts[streams][buckets] = {};
    int neighboursEqual = 0;
    for (int k = 0; k < n; ++k) {
        ASSERT_GE(x[k], 0.0);
        ASSERT_LT(x[k], 1.0);
        ASSERT_EQ(x[k], std::ldexp(std::floor(std::ldexp(x[k], 52)), -52));  // a multiple of 2^-52
        ++counts[k % streams][static_cast<int>(x[k] * buckets)];
        if (k > 0) neighboursEqual += x[k] == x[k - 1];
    }
    EXPECT_EQ(neighboursEqual, 0);
    // Each stream alone fills the buckets evenly (chi-square, 15 degrees of
    // freedom: above 40 happens by chance about once in 2000 runs).
    const double expected = static_cast<double>(n) / streams / buckets;
    for (int s = 0; s < streams; ++s) {
        double chi2 = 0;
        for (int b = 0; b < buckets; ++b)
            chi2 += (counts[s][b] - expected) * (counts[s][b] - expected) / expected;
        EXPECT_LT(chi2, 40) << "stream " << s;
    }
    // Neighbouring streams are not correlated.
    double sum = 0;
    for (int k = 0; k + 1 < n; k += 2) sum += (x[k] - 0.5) * (x[k + 1] - 0.5);
    EXPECT_LT(std::fabs(sum / (n / 2)), 0.005);
}

}  // namespace
}  // namespace tsim::test
