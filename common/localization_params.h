#pragma once
// The figures of the three localization options ("Encoder noise model", "Gate by
// uncertainty", "Lost detection and recovery"), typed, each with its unit and the default
// chosen by running the emulated robot (see README, "Localization on a coarse encoder").
// Limits: constants of the program unless a box of the settings table sets them (its row
// names the field); the check boxes switch each model on or off.
namespace pellox {

struct LocalizationParams {
  // --- Encoder noise model: odometry variance from the wheels' counts of each report ---
  // A counter read at the report's moment is within one count of the wheel's true turn; the
  // difference of two such readings errs by this variance per wheel while the wheel turns.
  double count_var = 0.25;  // ticks² per wheel and report
  // Slip and an effective radius off by a few percent: a share of each wheel's step.
  double step_sd = 0.04;  // fraction of the step's ticks (standard deviation)

  // --- Gate by uncertainty: a cluster is a beacon when its innovation fits S = H P Hᵀ + R ---
  double gate_chi2 = 13.82;  // χ² for 2 degrees of freedom at 99.9 %
  // What a post's cluster adds to R: its centre lies up to a post's radius from the
  // beacon's centre, and a moving scan is placed from odometry.
  double cluster_range_var = 0.0009;    // m² (3 cm)
  double cluster_bearing_var = 0.0003;  // rad² (1°)
  // When the scanner measured a sample is known to within this (a USB-serial adapter hands
  // the bytes over in bursts): while the robot moves, a cluster's range and bearing are off
  // by the travel and turn of that time.
  double scan_time_sd = 0.008;  // s

  // Beacons are round posts of this radius: a cluster's mean lies π/4 of it nearer than the
  // post's centre (the mean of the lit half-circle), which the clusters' ranges add back.
  // The box "Post radius (m)".
  double post_radius = 0.03;  // m

  // --- Lost detection ---
  // Lost after this many revolutions in a row with beacon-like clusters seen and no beacon
  // accepted...
  int lost_revolutions = 4;
  // ...or when this many accepted corrections in a row have innovations beyond their bound.
  int lost_bad_innovations = 6;
  double innovation_chi2 = 13.82;  // χ², 2 degrees of freedom, 99.9 %
  // Clusters that count as "beacons seen" for the rule above.
  int lost_min_clusters = 2;
  // "found again" stays on show this long before "tracking".
  double found_show_s = 3.0;  // s

  // --- Cross-check: when not all beacons were taken, the beacons' own fit against the
  // estimate. Lost when they differ beyond both uncertainties (χ², 3 degrees of freedom,
  // 99.9 %) and by more than these.
  double cross_check_chi2 = 16.27;
  double cross_check_m = 0.05;      // m
  double cross_check_rad = 0.0873;  // rad (5°)

  // --- Recovery ---
  // The restarted covariance is the fit's, times this (the fit ignores the post's size).
  double recovery_cov_scale = 4.0;
};

}  // namespace pellox
