/*
 * Converts between a beacon's world position and its range and bearing from a pose, and tests a
 * placement against the known position; LogBeaconSighting prints the values SeenFrom stores.
 */
#include "localization/beacon_association.h"

#include <cmath>

#include "common/geometry.h"
#include "common/numtext.h"

namespace pellox {

PlacementPose PlacementPose::WithSensorBehind(double x, double y, double theta, double behind) {
  // At heading 0 with the sensor 0.2 m behind, back_x is 0.2, so a target measured 1 m ahead lands
  // at x + 0.8.
  return {x, y, theta, behind * std::cos(theta), behind * std::sin(theta)};
}

TPos PlaceMeasurement(const PlacementPose& P, double range, double bearing) {
  return {P.x + range * std::cos(P.theta + bearing) - P.back_x,
          P.y + range * std::sin(P.theta + bearing) - P.back_y};
}

bool WithinGate(const TPos& beacon, const TPos& placed, double VALID_BEACON) {
  return Dist(beacon.X - placed.X, beacon.Y - placed.Y) < VALID_BEACON;
}

void SeenFrom(TClusterPos& C, double x, double y, double theta) {
  C.Dist = Dist(C.X - x, C.Y - y);
  C.Ang = NormalizeAngle(std::atan2(C.Y - y, C.X - x) - theta);
}

void LogBeaconSighting(Console& console, int i, const TClusterPos& C) {
  console.Log(Format("[%d] %2g : %2g (%d)\r\n", {i, C.X, C.Y, C.N}));
  console.Log(Format("Dist: %2g  Ang: %2g\r\n", {C.Dist, C.Ang * kRadToDeg}));
}

}  // namespace pellox
