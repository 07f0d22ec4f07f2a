// One run from one seed gives the same grids and tracer positions to the bit
// with every compiler, on every machine and with every instruction set: their
// checksum after 300 frames of the shipped tank (both jets at full speed, the
// heater on) is kept below. The speed measure goes through the C library's
// logarithm, which may differ in the last bit between libraries, so it is
// left out of the checksum and only printed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "sim/quantities.h"
#include "targets.h"

namespace tsim::test {
namespace {

// FNV-1a over the bits of every value, low byte first.
class Fnv1a {
public:
    void add(const double* values, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            std::uint64_t bits;
            std::memcpy(&bits, &values[k], sizeof bits);
            for (int byte = 0; byte < 8; ++byte) {
                hash_ ^= (bits >> (8 * byte)) & 0xff;
                hash_ *= 0x100000001b3ULL;
            }
        }
    }
    void add(const Grid& g) { add(g.data(), g.size()); }
    void add(const TracerArray& t) { add(t.data(), t.size()); }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

class Checksum : public PinnedTarget<> {};

INSTANTIATE_TEST_SUITE_P(Targets, Checksum, ::testing::ValuesIn(availableTargets()),
                         targetParamName);

TEST_P(Checksum, ThreeHundredFramesOfOneSeed) {
    Tank tank({}, 20261215);
    Simulation& s = tank.sim;
    s.vel1 = s.vel2 = 40;
    tank.heater = true;
    for (int frame = 0; frame < 300; ++frame) s.advance();

    Fnv1a state;
    for (const Grid* g : {&s.vx, &s.vy, &s.temperature}) state.add(*g);
    for (const TracerArray* t : {&s.markerx, &s.markery, &s.markerxold, &s.markeryold,
                                 &s.markerxold2, &s.markeryold2, &s.markerxold3, &s.markeryold3})
        state.add(*t);
    Fnv1a speed;
    speed.add(s.markervel);
    std::printf("state %016llx, speed measure %016llx\n",
                static_cast<unsigned long long>(state.value()),
                static_cast<unsigned long long>(speed.value()));
    EXPECT_EQ(state.value(), 0x680c429aff39bc10ULL);

    // What that frame measures: the same bits too, but for the tracers' mean
    // speed, which is the speed measure's.
    QuantityRow row{};
    measure(s, {.frame = 300, .heater = true, .reading = 700, .lamp = 0}, row);
    Fnv1a quantitiesHash;
    for (int c = 0; c < quantityCount; ++c)
        if (c != columnIndex(Column::tracer_speed_mean)) quantitiesHash.add(&row[c], 1);
    std::printf("quantities %016llx\n", static_cast<unsigned long long>(quantitiesHash.value()));
    EXPECT_EQ(quantitiesHash.value(), 0x0a557c461e249370ULL);
}

}  // namespace
}  // namespace tsim::test
