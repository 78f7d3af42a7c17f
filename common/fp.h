#pragma once
// Checked floating-point steps: each throws EFloatError where plain IEEE arithmetic would
// yield an infinity or a NaN, so that no such value ever reaches the robot's state.
#include <cmath>

#include "common/errors.h"

namespace pellox {

inline constexpr const char* kDivByZero = "Division by zero";
inline constexpr const char* kInvalidOp = "Invalid floating point operation";
inline constexpr const char* kOverflow = "Floating point overflow";

// Throws if v is an infinity or a NaN; returns v otherwise.
inline double FCheck(double v) {
  if (std::isnan(v)) throw EFloatError(kInvalidOp);
  if (std::isinf(v)) throw EFloatError(kOverflow);
  return v;
}

// a / b: 0/0 is an invalid operation, x/0 a division by zero.
inline double FDiv(double a, double b) {
  if (b == 0.0) throw EFloatError(a == 0.0 || std::isnan(a) ? kInvalidOp : kDivByZero);
  return FCheck(a / b);
}

// Square root of a non-negative number; a negative one is an invalid operation.
inline double FSqrt(double x) {
  if (x < 0.0 || std::isnan(x)) throw EFloatError(kInvalidOp);
  return std::sqrt(x);
}

}  // namespace pellox
