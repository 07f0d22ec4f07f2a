// The shared generator: eight streams side by side, handed out in turn and made
// in the vector unit. Every instruction set gives the same numbers, the streams
// are distinct, and the numbers spread evenly over [0, 1).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/isa.h"
#include "solver/random.h"

namespace tsim::test {
namespace {

std::vector<double> draw(std::uint64_t seed, int n) {
    Random r(seed);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (double& x : out) x = r.uniform();
    return out;
}

TEST(Generator, EveryInstructionSetGivesTheSameNumbers) {
    const Isa before = currentIsa();
    const std::vector<double> widest = draw(2024, 10000);
    for (Isa isa : {Isa::avx512, Isa::avx2, Isa::baseline}) {
        if (isa < bestIsa()) continue;  // not on this processor
        useIsa(isa);
        EXPECT_EQ(draw(2024, 10000), widest);
    }
    useIsa(before);
}

TEST(Generator, CopiesContinueAlike) {
    // A copy taken mid-batch goes on with the same numbers as the original.
    Random a(5);
    for (int n = 0; n < 37; ++n) a.uniform();
    Random b = a;
    for (int n = 0; n < 500; ++n) ASSERT_EQ(a.uniform(), b.uniform()) << n;
    EXPECT_EQ(a.draws(), b.draws());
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
