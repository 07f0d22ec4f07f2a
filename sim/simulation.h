#pragma once

#include <functional>

#include "solver/random.h"
#include "solver/state.h"

namespace tsim {

// The whole headless simulation: the state plus the stages as methods, wired to
// the program's shared random generator and to the heater switch. The window
// class derives from it, so the fields and stages are the window's own.
//
// Every stage clears the floating-point flags first and throws
// FloatingPointError when it raised a division by zero, an overflow or an
// invalid operation; the stage's writes stay, and nothing after it runs.
class Simulation : public SimState {
public:
    // `random` must outlive the simulation. `heater` is asked afresh at every
    // use; without one the heater is off.
    explicit Simulation(Random& random, std::function<bool()> heater = {});
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Size, allocate and seed a fresh tank (see initState).
    void create(const Layout& layout = {});

    void advectflow();
    void advect_temp();
    void addforces();
    void removedivergence(bool diffuse);
    // `passes` plain relaxation passes in one sweep, each checked as a stage of
    // its own: an error stops them after the pass that raised it.
    void relaxPlain(int passes);
    void movetracers();

    // The solver's part of a frame, in order: velocity advection, temperature
    // transport, forces, twenty plain relaxation passes, one with viscosity.
    void solverStages();

    // One frame of the solver and the tracers: solverStages, then movetracers.
    void advance();

    bool heaterOn() const { return heater_ && heater_(); }
    void setHeaterSource(std::function<bool()> heater) { heater_ = std::move(heater); }
    Random& random() { return random_; }

private:
    Random& random_;
    std::function<bool()> heater_;
    std::function<bool()> heaterRead_;  // heaterOn bound once, handed to advect_temp
};

}  // namespace tsim
