#pragma once

#include <string>

#include "solver/state.h"

namespace tsim {

// What a health check of the state found: the largest |velocity component| and
// temperature over the computed cells, and the first problem, if any.
struct Health {
    double maxSpeed = 0;
    double maxTemperature = 0;
    double minTemperature = 0;
    std::string problem;  // empty when sound
};

// Every computed cell finite, every temperature within 0 and the heater's, |v| below
// `speedLimit`, every tracer within 0..M-2 x 0..N-1, the unused index 0 of
// every array still 0.
Health checkHealth(const SimState& s, double speedLimit);

}  // namespace tsim
