#pragma once
// The noise models of a coarse robot. The odometry noise of one report for a coarse encoder: each
// wheel's reading errs by up to a count (a fixed variance while the wheel turns) plus a share of
// its step (slip, radius), carried into travel and turn by the wheel step's Jacobian. Pure
// function; the estimator adds it to the typed Q when "Encoder noise model" is ticked.
#include <Eigen/Core>

#include "common/localization_params.h"
#include "common/state.h"

namespace pellox {

// Covariance of (D m, ΔΘ rad) of a step of `left`, `right` ticks; `turning` says whether the
// wheels were commanded to turn (a wheel at rest reads no jitter).
// With σ²ₗ = c·[turning or left ≠ 0] + (k·left)², likewise σ²ᵣ, and
// J = ToMetres·[[½, ½], [−1/W, 1/W]]: Q = J diag(σ²ₗ, σ²ᵣ) Jᵀ.
Eigen::Matrix2d EncoderStepNoise(double left, double right, bool turning,
                                 const LocalizationParams& p, double ToMetres, double WheelDist);

// What a post's cluster adds to the typed R (range m², bearing rad²): its own spread, and the
// travel and turn of the robot over the uncertainty of the samples' times, at the fastest
// speeds of the revolution (ScanSpeed, ScanTurnRate).
Eigen::Matrix2d ClusterNoise(const TState& st);

}  // namespace pellox
