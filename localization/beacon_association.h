#pragma once
// Whether a beacon measurement is used: where a range and bearing place the beacon seen from
// a pose, the VALID_BEACON gate around its known position, and the "View Beacons" log lines.
// The scan processing and the simulated scanner both decide through these; fusing is elsewhere.
#include "common/console.h"
#include "common/records.h"

namespace pellox {

// The pose a measurement is placed from, with the sensor's offset from the robot's reference
// point already turned into the world frame (0 for measurements taken at the reference).
struct PlacementPose {
  double x = 0, y = 0;            // m, reference point
  double theta = 0;               // rad, heading
  double back_x = 0, back_y = 0;  // m, subtracted from every placement

  // A sensor `behind` metres behind the reference point, on the heading line.
  static PlacementPose WithSensorBehind(double x, double y, double theta, double behind);
};

// Where a measurement of `range` m at `bearing` rad from the heading places its target.
TPos PlaceMeasurement(const PlacementPose& P, double range, double bearing);

// The gate: the placement lies strictly closer than VALID_BEACON (m) to the beacon.
bool WithinGate(const TPos& beacon, const TPos& placed, double VALID_BEACON);

// Range C.Dist (m) and bearing C.Ang (rad, in (−π, π]) of the cluster's place C.X, C.Y seen
// from the reference point of the pose (x, y, θ).
void SeenFrom(TClusterPos& C, double x, double y, double theta);

// The two "View Beacons" lines of beacon i (1..3): "[i] X : Y (N)" and "Dist: d  Ang: a°".
void LogBeaconSighting(Console& console, int i, const TClusterPos& C);

}  // namespace pellox
