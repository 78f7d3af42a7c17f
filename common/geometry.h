#pragma once
// Angles and distances shared by the scan processing, the estimator and the controller.
#include <cmath>

namespace pellox {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double k2Pi = 6.283185307179586;
inline constexpr double kDegToRad = 0.017453292519943295;  // π/180
inline constexpr double kRadToDeg = 57.29577951308232;     // 180/π

// Wraps an angle (rad) into (−π, π]: π stays π and −π becomes π. An angle far outside
// (a typed offset of 1e20 degrees, say) is first reduced in one step, where repeated
// subtraction of 2π would no longer change it and never end.
inline double NormalizeAngle(double Ang) {
  if (std::abs(Ang) > 1e6) Ang = std::fmod(Ang, k2Pi);
  while (Ang > kPi) Ang -= k2Pi;
  while (Ang <= -kPi) Ang += k2Pi;
  return Ang;
}

// Euclidean length √(x² + y²).
inline double Dist(double x, double y) { return std::sqrt(x * x + y * y); }

}  // namespace pellox
