#include "localization/pose_recovery.h"

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>

#include "common/numtext.h"
#include "localization/beacon_model.h"

namespace pellox {

namespace {

double RangeOf(const ScanPoint& q) { return Dist(q.x, q.y); }
double BearingOf(const ScanPoint& q) { return std::atan2(q.y, q.x); }

// A run of returns [first, first + count) of the circular sweep.
struct Run {
  size_t first = 0, count = 0;
};

// The side of a run towards `neighbour` is clear when that return lies min_jump farther than
// the run's end, or so far round in bearing that the samples between saw nothing.
bool ClearSide(const ScanPoint& end, const ScanPoint& neighbour, const ClusterParams& p) {
  if (RangeOf(neighbour) >= RangeOf(end) + p.min_jump) return true;
  return std::fabs(NormalizeAngle(BearingOf(neighbour) - BearingOf(end))) > p.open_angle;
}

}  // namespace

std::vector<PostCluster> ExtractPostClusters(std::span<const ScanPoint> points,
                                             const ClusterParams& p) {
  std::vector<PostCluster> out;
  const auto near = [&](const ScanPoint& a, const ScanPoint& b) {
    return Dist(b.x - a.x, b.y - a.y) < p.max_gap;
  };
  std::vector<ScanPoint> kept;  // the returns without the strays
  kept.reserve(points.size());
  for (size_t k = 0, n = points.size(); k < n; ++k) {
    const ScanPoint& q = points[k];
    if (n < 3 || near(points[(k + n - 1) % n], q) || near(q, points[(k + 1) % n])) {
      kept.push_back(q);
    }
  }
  const size_t n = kept.size();
  if (n == 0) return out;
  const auto at = [&](size_t k) -> const ScanPoint& { return kept[k % n]; };
  const auto breaks_before = [&](size_t k) { return !near(at(k + n - 1), at(k)); };

  // Start at a break, so that a run across the end of the list is read whole.
  size_t start = n;
  for (size_t k = 0; k < n && start == n; ++k) {
    if (breaks_before(k)) start = k;
  }
  if (start == n) return out;  // one closed contour, nothing stands out of it

  std::vector<Run> runs;
  for (size_t k = 0; k < n; ++k) {
    if (k == 0 || breaks_before(start + k)) runs.push_back({start + k, 0});
    ++runs.back().count;
  }

  for (const Run& r : runs) {
    if (r.count < static_cast<size_t>(std::max(p.min_points, 1))) continue;
    if (runs.size() > 1) {  // a lone run has nothing beside it
      if (!ClearSide(at(r.first), at(r.first + n - 1), p)) continue;
      if (!ClearSide(at(r.first + r.count - 1), at(r.first + r.count), p)) continue;
    }
    PostCluster c;
    for (size_t k = 0; k < r.count; ++k) {
      c.x += at(r.first + k).x;
      c.y += at(r.first + k).y;
    }
    c.x /= static_cast<double>(r.count);
    c.y /= static_cast<double>(r.count);
    double far = 0;
    for (size_t k = 0; k < r.count; ++k) {
      far = std::max(far, Dist(at(r.first + k).x - c.x, at(r.first + k).y - c.y));
    }
    c.width = 2 * far;
    if (!(c.width <= p.max_width)) continue;
    c.n = static_cast<int>(r.count);
    c.range = Dist(c.x, c.y);
    c.bearing = NormalizeAngle(std::atan2(c.y, c.x));
    out.push_back(c);
  }

  const double diameter = 2 * p.post_radius;
  std::stable_sort(out.begin(), out.end(), [&](const PostCluster& a, const PostCluster& b) {
    const double da = std::fabs(a.width - diameter), db = std::fabs(b.width - diameter);
    return da != db ? da < db : a.n > b.n;
  });
  return out;
}

namespace {

// One cluster as the fit measures it: range (corrected to the post's centre) and bearing,
// and the place they give in the robot frame.
struct Seen {
  double range = 0, bearing = 0;  // m, rad
  Eigen::Vector2d q;              // m, robot frame
};

// The six residuals of a pose against three clusters and what Gauss–Newton needs of them.
struct Evaluation {
  bool ok = false;
  double chi2 = 0;        // Σ e_r²/σr² + e_b²/σb²
  double misplaced2 = 0;  // m², Σ e_r² + (r·e_b)²
  Eigen::Matrix3d A;      // Jᵀ R⁻¹ J
  Eigen::Vector3d g;      // Jᵀ R⁻¹ e
};

Evaluation Evaluate(const Pose3& X, const std::array<const Seen*, 3>& s,
                    const std::array<TPos, 3>& B, const RecoveryParams& p) {
  Evaluation ev;
  ev.A.setZero();
  ev.g.setZero();
  const Eigen::Vector2d w(1 / p.range_var, 1 / p.bearing_var);  // R⁻¹, diagonal
  for (int j = 0; j < 3; ++j) {
    const double dx = B[j].X - X(0), dy = B[j].Y - X(1);
    const Eigen::Vector2d h = BeaconMeasurement(X, B[j].X, B[j].Y);
    if (!(h(0) > 1e-9)) return ev;  // standing on a beacon: no bearing to fit
    const Eigen::Matrix<double, 2, 3> H = BeaconJacobian(dx, dy, h(0));
    const Eigen::Vector2d e(s[j]->range - h(0), NormalizeAngle(s[j]->bearing - h(1)));
    ev.chi2 += e(0) * e(0) * w(0) + e(1) * e(1) * w(1);
    ev.misplaced2 += e(0) * e(0) + h(0) * h(0) * e(1) * e(1);
    ev.A += H.transpose() * w.asDiagonal() * H;
    ev.g += H.transpose() * w.asDiagonal() * e;
  }
  ev.ok = std::isfinite(ev.chi2);
  return ev;
}

struct Fit {
  Pose3 X;
  Evaluation ev;
  std::array<int, 3> assoc;
};

// From the rigid fit's pose, a few Gauss–Newton steps δ = A⁻¹ g on the ranges and bearings.
bool Refine(Pose3 X, const std::array<const Seen*, 3>& s, const std::array<TPos, 3>& B,
            const RecoveryParams& p, Fit& fit) {
  Evaluation ev = Evaluate(X, s, B, p);
  for (int step = 0; ev.ok && step < p.gauss_newton_steps; ++step) {
    const Eigen::LDLT<Eigen::Matrix3d> ldlt(ev.A);
    if (ldlt.info() != Eigen::Success || !ldlt.isPositive()) return false;
    const Eigen::Vector3d delta = ldlt.solve(ev.g);
    if (!delta.allFinite()) return false;
    X += delta;
    X(2) = NormalizeAngle(X(2));
    ev = Evaluate(X, s, B, p);
    if (delta.head<2>().norm() < 1e-9 && std::fabs(delta(2)) < 1e-9) break;
  }
  if (!ev.ok) return false;
  fit.X = X;
  fit.ev = ev;
  return true;
}

bool Distinct(const Pose3& a, const Pose3& b, const RecoveryParams& p) {
  return Dist(a(0) - b(0), a(1) - b(1)) > p.distinct_distance ||
         std::fabs(NormalizeAngle(a(2) - b(2))) > p.distinct_angle;
}

std::string PoseText(const Pose3& X) {
  return Format("x %.3g m, y %.3g m, %.3g°", {X(0), X(1), X(2) * kRadToDeg});
}

}  // namespace

PoseRecovery RecoverPose(std::span<const PostCluster> clusters, const std::array<TPos, 3>& beacons,
                         const RecoveryParams& p) {
  PoseRecovery out;
  const size_t m = std::min(clusters.size(), static_cast<size_t>(std::max(p.max_candidates, 0)));
  out.candidates = static_cast<int>(m);
  if (m < 3) {
    out.reason = Format(clusters.size() == 1 ? "found %d beacon-like cluster, need 3"
                                             : "found %d beacon-like clusters, need 3",
                        {static_cast<long long>(clusters.size())});
    return out;
  }

  // The mean of a round post's lit half lies π/4·r nearer than its centre.
  const double to_centre = kPi / 4 * p.post_radius;
  std::vector<Seen> seen(m);
  for (size_t i = 0; i < m; ++i) {
    Seen& s = seen[i];
    s.range = clusters[i].range + to_centre;
    s.bearing = clusters[i].bearing;
    s.q = s.range * Eigen::Vector2d(std::cos(s.bearing), std::sin(s.bearing));
  }

  // The beacons about their centroid, for the rigid fit.
  Eigen::Vector2d b[3], bc(0, 0);
  for (int j = 0; j < 3; ++j) bc += (b[j] = Eigen::Vector2d(beacons[j].X, beacons[j].Y)) / 3;
  double sb = 0;
  for (const Eigen::Vector2d& v : b) sb += (v - bc).squaredNorm();

  // Only fits whose residual could reach the largest one that matters are refined:
  // a pose with χ² ≤ N misplaces the three posts by at most max(σr², ρmax²·σb²)·N in all
  // (each by e_r² + ρ·r·e_b²), and the rigid fit misplaces them least of all poses.
  const double n_max = p.ambiguity_factor * std::max(p.max_residual, p.ambiguity_floor);

  std::vector<Fit> fits;
  double least_s = std::numeric_limits<double>::infinity();
  std::array<int, 3> least_assoc{};
  Pose3 least_pose = Pose3::Zero();
  const auto rigid = [&](const std::array<int, 3>& a, double& S) {
    // Kabsch in the plane: θ = atan2(Σ q̃ × b̃, Σ q̃ · b̃), t = b̄ − R q̄, and the least sum of
    // squares S = Σ|q̃|² + Σ|b̃|² − 2·|(Σ q̃ · b̃, Σ q̃ × b̃)|.
    const Eigen::Vector2d qc = (seen[a[0]].q + seen[a[1]].q + seen[a[2]].q) / 3;
    double sq = 0, sdot = 0, scross = 0;
    for (int j = 0; j < 3; ++j) {
      const Eigen::Vector2d u = seen[a[j]].q - qc, v = b[j] - bc;
      sq += u.squaredNorm();
      sdot += u.dot(v);
      scross += u.x() * v.y() - u.y() * v.x();
    }
    S = std::max(0.0, sq + sb - 2 * std::hypot(sdot, scross));
    const double th = std::atan2(scross, sdot);
    const Eigen::Vector2d t = bc - Eigen::Vector2d(std::cos(th) * qc.x() - std::sin(th) * qc.y(),
                                                   std::sin(th) * qc.x() + std::cos(th) * qc.y());
    return Pose3(t.x(), t.y(), th);
  };
  const auto try_fit = [&](const std::array<int, 3>& a, const Pose3& X0) {
    Fit f;
    f.assoc = a;
    if (Refine(X0, {&seen[a[0]], &seen[a[1]], &seen[a[2]]}, beacons, p, f)) fits.push_back(f);
  };

  for (int i = 0; i < static_cast<int>(m); ++i) {
    for (int j = 0; j < static_cast<int>(m); ++j) {
      if (j == i) continue;
      for (int k = 0; k < static_cast<int>(m); ++k) {
        if (k == i || k == j) continue;
        const std::array<int, 3> a{i, j, k};
        double S = 0;
        const Pose3 X0 = rigid(a, S);
        if (S < least_s) least_s = S, least_assoc = a, least_pose = X0;
        const double rho = std::max({seen[i].range, seen[j].range, seen[k].range}) +
                           std::sqrt(p.range_var * n_max);
        if (S > std::max(p.range_var, rho * rho * p.bearing_var) * n_max) continue;
        try_fit(a, X0);
      }
    }
  }
  // Nothing plausible: the closest lay-out still gives the operator a figure.
  if (fits.empty() && std::isfinite(least_s)) try_fit(least_assoc, least_pose);
  if (fits.empty()) {
    out.reason = "poor fit: no three clusters lie as the beacons do";
    return out;
  }

  const auto best = std::min_element(
      fits.begin(), fits.end(), [](const Fit& a, const Fit& b) { return a.ev.chi2 < b.ev.chi2; });
  out.pose = best->X;
  out.residual = best->ev.chi2;
  out.rms = std::sqrt(best->ev.misplaced2 / 3);
  out.association = best->assoc;
  for (const Fit& f : fits) {
    if (f.ev.chi2 < out.runner_up_residual && Distinct(f.X, best->X, p)) {
      out.runner_up_residual = f.ev.chi2;
      out.runner_up_pose = f.X;
    }
  }
  // Σ = (Jᵀ R⁻¹ J)⁻¹; with three beacons at distinct places A is positive definite.
  const Eigen::LDLT<Eigen::Matrix3d> ldlt(best->ev.A);
  const bool invertible =
      ldlt.info() == Eigen::Success && ldlt.isPositive() && ldlt.vectorD().minCoeff() > 0;
  if (invertible) out.cov = ldlt.solve(Eigen::Matrix3d::Identity());

  if (!(out.residual <= p.max_residual)) {
    out.reason = Format("poor fit: residual %.3g above %.3g (the beacons %.2g m off on average)",
                        {out.residual, p.max_residual, out.rms});
  } else if (out.runner_up_residual <=
             p.ambiguity_factor * std::max(out.residual, p.ambiguity_floor)) {
    out.reason = "ambiguous: two poses fit the beacons equally well (" + PoseText(out.pose) +
                 " and " + PoseText(out.runner_up_pose) +
                 Format("; residuals %.3g and %.3g)", {out.residual, out.runner_up_residual});
  } else if (!invertible || !out.cov.allFinite()) {
    out.reason = "poor fit: the beacons' lay-out does not fix the pose";
  } else {
    out.ok = true;
  }
  return out;
}

}  // namespace pellox
