#pragma once

#include <cstdint>

#include "sim/simulation.h"

namespace tsim::test {

// A simulation with its own seeded generator and a heater switch the test sets.
struct Tank {
    explicit Tank(const Layout& layout = {}, std::uint64_t seed = 42)
        : random(seed), sim(random, [this] {
              ++heaterReads;
              return heater;
          }) {
        sim.create(layout);
    }

    Random random;
    bool heater = false;
    int heaterReads = 0;
    Simulation sim;
};

}  // namespace tsim::test
