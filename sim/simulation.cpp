/*
 * Runs the solver and tracer functions on the inherited state, each under a floating-point check,
 * and chains them into a frame in which a stage reads the fields the one before it left.
 */
#include "sim/simulation.h"

#include "solver/fperror.h"
#include "solver/model.h"
#include "solver/solver.h"
#include "tracers/tracers.h"

namespace tsim {

namespace {
// Run one stage with fresh floating-point flags and report what it raised.
template <class Stage>
void guarded(const char* name, Stage&& stage) {
    clearFloatingPointFlags();
    stage();
    throwIfFloatingPointError(name);
}
}  // namespace

// heaterRead_ captures this and goes through heaterOn, so a source set later takes effect without
// rebinding.
Simulation::Simulation(Random& random, std::function<bool()> heater)
    : random_(random), heater_(std::move(heater)), heaterRead_([this] { return heaterOn(); }) {}

void Simulation::create(const Layout& layout) { initState(*this, random_, layout); }

void Simulation::advectflow() {
    guarded("advectflow", [&] { tsim::advectflow(*this); });
}

void Simulation::advect_temp() {
    guarded("advect_temp", [&] { tsim::advect_temp(*this, random_, heaterRead_); });
}

void Simulation::addforces() {
    // The switch is read once for the whole stage here, whereas advect_temp asks again at each
    // heater cell.
    guarded("addforces", [&] { tsim::addforces(*this, heaterOn()); });
}

void Simulation::removedivergence(bool diffuse) {
    guarded("removedivergence", [&] { tsim::removedivergence(*this, diffuse); });
}

void Simulation::relaxPlain(int passes) {
    // Errors here carry the same stage name as those of the diffusing pass.
    guarded("removedivergence", [&] { tsim::relaxPlain(*this, passes); });
}

void Simulation::movetracers() {
    guarded("movetracers", [&] { tsim::movetracers(*this, random_); });
}

void Simulation::solverStages() {
    advectflow();
    advect_temp();
    addforces();
    relaxPlain(model::plainPasses);
    removedivergence(true);
}

void Simulation::advance() {
    solverStages();
    movetracers();
}

}  // namespace tsim
