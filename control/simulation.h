#pragma once
// The simulated robot and scanner that stand in for the real ones in simulation mode.
// For now both steps are empty hooks in their place in the cycle; the model comes later.
#include "common/console.h"
#include "common/state.h"

namespace pellox {

class Simulation {
 public:
  Simulation(TState& st, Console& con) : st_(st), con_(con) {}

  // Moves XSimul by OdoLeft/OdoRight with noise. Not yet: XSimul stays where it is.
  void SimulateMotion();

  // Refills BeaconCluster[1..3] with simulated measurements. Not yet: the clusters stay.
  void ValidateSimulMeas();

 private:
  [[maybe_unused]] TState& st_;
  [[maybe_unused]] Console& con_;
};

}  // namespace pellox
