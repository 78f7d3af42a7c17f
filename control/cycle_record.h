#pragma once
// What one control cycle did, as a small plain record: the trajectory file, the map, the
// batch simulator and recordings read this rather than widgets or the shared state.
#include <array>
#include <cstdint>

#include "common/records.h"
#include "common/state.h"

namespace pellox {

// One beacon as the correction step saw it in this cycle.
struct BeaconSighting {
  TClusterPos Cluster;           // measurement and placement as association left it
  bool Measured = false;         // a measurement was looked at this cycle
  bool Fused = false;            // N > 0: the correction used it
  std::array<double, 3> From{};  // estimate (x m, y m, θ rad) the measurement was judged from
  double Nis = 0;                // fused: innovation's normalized square, Z_Eᵀ S⁻¹ Z_E
};

struct CycleRecord {
  double Time = 0;                 // s of mission time
  std::array<double, 3> Xr{};      // estimate after the cycle: x m, y m, θ rad
  std::array<double, 3> XSimul{};  // simulated true pose (simulation), same units
  std::array<double, 9> CovP{};    // estimate covariance, row by row (m², m·rad, rad²)
  int32_t NB = 0;                  // corrections applied this cycle
  int32_t Rejected = 0;            // measurements looked at and not fused
  bool Corrected = false;          // a correction was due this cycle
  std::array<BeaconSighting, NBEACONS + 1> Beacons{};  // indices 1..3
  int32_t State = 0;                                   // go-to-pose state after the cycle
  bool Simulation = false;
  double Vlin = 0, Omega = 0;        // applied after the limits: ticks/cycle, rad/cycle
  double VelLeft = 0, VelRight = 0;  // signed wheel speeds sent or handed over, ticks/cycle
};

}  // namespace pellox
