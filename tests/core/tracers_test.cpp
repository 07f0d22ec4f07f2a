#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "fixtures.h"
#include "solver/random.h"
#include "tracers/logarithm.h"

namespace tsim::test {
namespace {

// A 1283 x 745 tank with `n` tracers the test places itself.
struct Tracers : Tank {
    explicit Tracers(int n, std::uint64_t seed = 11) : Tank(Layout{1283, 745, n}, seed) {}
    void place(int k, double x, double y) {
        sim.markerx[k] = sim.markerxold[k] = sim.markerxold2[k] = sim.markerxold3[k] = x;
        sim.markery[k] = sim.markeryold[k] = sim.markeryold2[k] = sim.markeryold3[k] = y;
    }
};

TEST(Tracers, StillFluidMovesByJitterAlone) {
    // After an even and an odd count of earlier draws (a tracer's two then
    // straddle the generator's batches), with leavers here and there, at the
    // ends of blocks too, which are re-seeded with the two draws that follow.
    const int leavers[] = {1, 31, 32, 33, 64, 95, 96, 97, 255, 256, 257, 500};
    for (int earlier : {0, 1}) {
        Tracers t(500, 3);
        Random replay(3);
        for (int n = 0; n < 1000 + earlier; ++n) replay.uniform();  // start-up seeding
        for (int n = 0; n < earlier; ++n) t.random.uniform();
        for (int k : leavers) t.place(k, -0.6, 300);
        const TracerArray x0 = t.sim.markerx, y0 = t.sim.markery;
        t.sim.movetracers();
        int reseeds = 0;
        for (int k = 1; k <= 500; ++k) {
            const double rx = replay.uniform(), ry = replay.uniform();
            EXPECT_EQ(t.sim.markervel[k], 0);
            const bool reseeded = t.sim.markerxold[k] == t.sim.markerx[k];
            if (reseeded) {  // left through the jitter: two more draws
                ++reseeds;
                ASSERT_EQ(t.sim.markerx[k], replay.uniform() * 1281) << k;
                ASSERT_EQ(t.sim.markery[k], replay.uniform() * 744) << k;
                continue;
            }
            ASSERT_EQ(t.sim.markerx[k], x0[k] + (rx - 0.5)) << k;
            ASSERT_EQ(t.sim.markery[k], y0[k] + (ry - 0.5)) << k;
            ASSERT_LT(std::fabs(t.sim.markerx[k] - x0[k]), 0.5);
            ASSERT_EQ(t.sim.markerxold[k], x0[k]);
        }
        EXPECT_GE(reseeds, static_cast<int>(std::size(leavers))) << earlier;
        EXPECT_EQ(t.random.draws(), replay.draws()) << earlier;
        EXPECT_EQ(t.random.uniform(), replay.uniform()) << earlier;
    }
}

TEST(Tracers, UniformFlowOfOneCellMovesTenPixels) {
    Tracers t(1);
    fill(t.sim.vxtemp, 1);
    t.place(1, 600, 300);
    t.sim.movetracers();
    EXPECT_GE(t.sim.markerx[1], 609.5);
    EXPECT_LT(t.sim.markerx[1], 610.5);
    EXPECT_DOUBLE_EQ(t.sim.markervel[1], std::log(11.0));
    EXPECT_NEAR(t.sim.markervel[1], 2.398, 1e-3);
}

TEST(Tracers, SamplesTheCopiesNotTheVelocity) {
    Tracers t(1);
    fill(t.sim.vx, 3);  // ignored
    fill(t.sim.vytemp, -0.5);
    t.place(1, 600, 300);
    t.sim.movetracers();
    EXPECT_LT(std::fabs(t.sim.markerx[1] - 600), 0.5);
    EXPECT_LT(std::fabs(t.sim.markery[1] - 295), 0.5);
}

TEST(Tracers, SamplingPointsNearTheWalls) {
    // Distinct values per cell: the tracer's u tells which cells it blended.
    Tracers t(1);
    for (int i = 1; i <= 128; ++i)
        for (int j = 1; j <= 74; ++j) t.sim.vxtemp[i][j] = 0.001 * i + 0.00001 * j;
    const struct {
        double x, y, u;
    } cases[] = {
        {0, 300, 0.001 * 1 + 0.00001 * 30.5},       // fx = 0.5: column 1 alone, rows 30/31
        {5, 295, 0.001 * 1 + 0.00001 * 30},         // pixel (5, 295) is the centre of cell (1, 30)
        {1281, 300, 0.001 * 128 + 0.00001 * 30.5},  // fx = 128.6: column 129 clamps to 128
        {600, 744, 0.001 * 60.5 + 0.00001 * 74},    // fy = 74.9: row 75 clamps to 74
    };
    for (const auto& c : cases) {
        t.place(1, c.x, c.y);
        t.sim.movetracers();
        EXPECT_NEAR(t.sim.markervel[1], std::log(1 + 10 * c.u), 1e-12) << c.x << "," << c.y;
    }
}

TEST(Tracers, HistoryShiftsOnePositionPerFrame) {
    Tracers t(1);
    fill(t.sim.vxtemp, 0.5);
    t.place(1, 100, 100);
    double xs[4];
    for (double& x : xs) {
        x = t.sim.markerx[1];
        t.sim.movetracers();
    }
    EXPECT_EQ(t.sim.markerxold[1], xs[3]);
    EXPECT_EQ(t.sim.markerxold2[1], xs[2]);
    EXPECT_EQ(t.sim.markerxold3[1], xs[1]);
}

// Put a tracer where one frame of flow takes it, then check stay-or-re-seed.
TEST(Tracers, BoundsAreInclusiveAndLeaversAreReseeded) {
    const struct {
        double x, y, u, v;  // start and uniform velocity (cells per frame)
        bool stays;
    } cases[] = {
        {10, 300, -1.5, 0, false},   // past the left wall
        {1270, 300, 1.2, 0, false},  // past M - 2
        {600, 20, 0, -2.5, false},   // above the top
        {600, 735, 0, 1.5, false},   // below N - 1
        {600, 300, 1.0, 0.5, true},
    };
    for (const auto& c : cases) {
        Tracers t(1, 21);
        fill(t.sim.vxtemp, c.u);
        fill(t.sim.vytemp, c.v);
        t.place(1, c.x, c.y);
        Random replay(21);
        replay.uniform();
        replay.uniform();  // seeding
        replay.uniform();
        replay.uniform();  // the move
        t.sim.movetracers();
        const double speed = std::log(1 + 10 * std::sqrt(c.u * c.u + c.v * c.v));
        EXPECT_DOUBLE_EQ(t.sim.markervel[1], speed);  // kept through a re-seed
        if (c.stays) {
            EXPECT_EQ(t.random.draws(), 4u);
            EXPECT_EQ(t.sim.markerxold[1], c.x);
            continue;
        }
        EXPECT_EQ(t.random.draws(), 6u);
        const double nx = replay.uniform() * 1281, ny = replay.uniform() * 744;
        EXPECT_EQ(t.sim.markerx[1], nx);
        EXPECT_EQ(t.sim.markery[1], ny);
        for (const TracerArray* a : {&t.sim.markerxold, &t.sim.markerxold2, &t.sim.markerxold3})
            EXPECT_EQ((*a)[1], nx);
        for (const TracerArray* a : {&t.sim.markeryold, &t.sim.markeryold2, &t.sim.markeryold3})
            EXPECT_EQ((*a)[1], ny);
    }
}

TEST(Tracers, ExactBoundsStay) {
    // With u = v = 0 the jitter is (r - 0.5); start where the jitter lands exactly on a bound.
    const struct {
        bool alongX;
        double target;
    } cases[] = {{true, 0.0}, {true, 1281.0}, {false, 0.0}, {false, 744.0}};
    for (const auto& c : cases) {
        Tracers t(1, 5);
        Random replay(5);
        replay.uniform();
        replay.uniform();
        const double rx = replay.uniform(), ry = replay.uniform();
        const double jitter = c.alongX ? rx - 0.5 : ry - 0.5;
        const double start = c.target - jitter;
        ASSERT_EQ(start + jitter, c.target) << "the seed must give an exact landing";
        t.place(1, c.alongX ? start : 600, c.alongX ? 300 : start);
        t.sim.movetracers();
        EXPECT_EQ(c.alongX ? t.sim.markerx[1] : t.sim.markery[1], c.target);
        EXPECT_EQ(t.random.draws(), 4u);  // no re-seed
    }
}

double fromBits(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// The speed measure's logarithms are std::log's to the bit, however they are
// formed: near 1 and away from it, at the edges of the ranges the logarithm is
// formed over, and for values that are not normal and positive, in every place
// of a vector and beside every other kind of value.
TEST(TracerLogarithms, AreTheLibrarysToTheBit) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x = {1.0,
                             0x1.ep-1,
                             0x1.109p0,
                             0.5,
                             2.0,
                             11.0,
                             0x1p-1022,
                             0x1p-1074,
                             0.0,
                             -0.0,
                             -1.0,
                             inf,
                             -inf,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::max()};
    // Either side of 1 and of the near-1 range's ends, a few steps apart.
    for (double at : {1.0, 0x1.ep-1, 0x1.109p0})
        for (int step = -40; step <= 40; ++step)
            x.push_back(fromBits(bitsOf(at) + static_cast<std::uint64_t>(step)));
    // The ends of every subinterval of the fraction, in two binades and at the top.
    for (std::uint64_t top : {0x3fe6000000000000ULL, 0x3ff6000000000000ULL, 0x7fd6000000000000ULL})
        for (std::uint64_t sub = 0; sub < 256; ++sub)
            for (std::uint64_t off : {0ULL, 1ULL, (1ULL << 45) - 1})
                x.push_back(fromBits(top + (sub << 45) + off));
    for (int e = -1022; e <= 1023; e += 7) x.push_back(std::ldexp(1.0, e));
    // Speed measures (1 to about 40) and values across the whole range.
    Random r(41);
    for (int n = 0; n < 20000; ++n) x.push_back(1 + 40 * r.uniform() * r.uniform());
    for (int n = 0; n < 20000; ++n)
        x.push_back(std::ldexp(1 + r.uniform(), -1022 + static_cast<int>(2045 * r.uniform())));
    for (int n = 0; n < 1000; ++n) x.push_back(1 + (r.uniform() - 0.5) / 4);

    for (std::size_t shift : {0u, 1u}) {  // each value in each place of a vector
        std::vector<double> got(x.begin() + static_cast<std::ptrdiff_t>(shift), x.end());
        takeLogarithms(got.data(), static_cast<int>(got.size()));
        for (std::size_t k = 0; k < got.size(); ++k)
            ASSERT_EQ(bitsOf(got[k]), bitsOf(std::log(x[k + shift])))
                << std::hexfloat << x[k + shift] << " at " << k;
    }
}

TEST(Tracers, NoTracersNoDraws) {
    Tracers t(0);
    EXPECT_EQ(t.sim.markerx.size(), 1u);
    t.sim.movetracers();
    EXPECT_EQ(t.random.draws(), 0u);
}

}  // namespace
}  // namespace tsim::test
