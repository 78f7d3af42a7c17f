/*
 * Both simulation steps return at once, leaving shared state and console untouched.
 */
#include "control/simulation.h"

namespace pellox {

void Simulation::SimulateMotion() {}

void Simulation::ValidateSimulMeas() {}

}  // namespace pellox
