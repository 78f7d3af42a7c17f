#pragma once
// The simulated robot and scanner that stand in for the real ones in simulation mode: a
// true pose XSimul moved by the commanded wheel increments plus noise, and noisy range and
// bearing measurements of the three beacons, gated like the scan processing's clusters.
#include <cstdint>

#include "common/console.h"
#include "common/state.h"
#include "sim/noise.h"

namespace pellox {

class Simulation {
 public:
  Simulation(TState& st, Console& con) : st_(st), con_(con) {}

  // Moves XSimul by OdoLeft/OdoRight (ticks) plus a travel draw and a turn draw, along the
  // mean heading of the step, and shows it. Raises (XSimul unchanged) on a WheelDist of 0.
  void SimulateMotion();

  // Refills BeaconCluster[1..3] with fresh noisy measurements from XSimul: range draw, then
  // bearing draw, per beacon. A measurement is accepted (N = 1, X/Y where it places the
  // beacon) when that placement lies strictly within VALID_BEACON of the beacon.
  void ValidateSimulMeas();

  // The one generator of the simulated world: seed 5489 at start; tools may choose another.
  NoiseGenerator& noise() { return noise_; }

 private:
  TState& st_;
  Console& con_;
  NoiseGenerator noise_;
};

}  // namespace pellox
