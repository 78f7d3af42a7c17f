#include "localization/motion_compensation.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/geometry.h"

namespace pellox {

Pose3 Compose(const Pose3& a, const Pose3& b) {
  const double c = std::cos(a(2)), s = std::sin(a(2));
  return Pose3(a(0) + c * b(0) - s * b(1), a(1) + s * b(0) + c * b(1), a(2) + b(2));
}

Pose3 Between(const Pose3& a, const Pose3& b) {
  const double c = std::cos(a(2)), s = std::sin(a(2));
  const double dx = b(0) - a(0), dy = b(1) - a(1);
  return Pose3(c * dx + s * dy, -s * dx + c * dy, NormalizeAngle(b(2) - a(2)));
}

bool MotionTrack::Build(const OdometryHistory& h, double ToMetres, double WheelDist) {
  n_ = 0;
  max_speed_ = max_turn_ = 0;
  cursor_ = 1;
  if (h.Size() < 2) return false;
  nodes_[0] = Node{h[0].t, Pose3::Zero(), 0, 0};
  n_ = 1;
  try {
    for (int i = 1; i < h.Size(); ++i) {
      const StepTravel s = WheelStep(h[i].left, h[i].right, ToMetres, WheelDist);
      if (!(h[i].t > nodes_[n_ - 1].t)) {
        // Arrived in the same chunk as the report before: one step of the two. The first
        // report's own step has no start time and stays out.
        if (n_ == 1) continue;
        Node& last = nodes_[n_ - 1];
        last.D += s.D;
        last.Delta_Theta += s.Delta_Theta;
        last.P = MotionStep(nodes_[n_ - 2].P, last.D, last.Delta_Theta);
        continue;
      }
      nodes_[n_] =
          Node{h[i].t, MotionStep(nodes_[n_ - 1].P, s.D, s.Delta_Theta), s.D, s.Delta_Theta};
      ++n_;
    }
  } catch (const std::exception&) {
    n_ = 0;
    return false;
  }
  if (n_ < 2) {
    n_ = 0;
    return false;
  }
  for (int i = 1; i < n_; ++i) {
    const Node& a = nodes_[i - 1];
    const Node& b = nodes_[i];
    const double dt = b.t - a.t;
    // Along a step's fraction f the point moves at most |D|·(1 + |ΔΘ|/2) per whole step.
    max_speed_ = std::max(max_speed_, std::fabs(b.D) * (1 + 0.5 * std::fabs(b.Delta_Theta)) / dt);
    max_turn_ = std::max(max_turn_, std::fabs(b.Delta_Theta) / dt);
  }
  if (!std::isfinite(max_speed_) || !std::isfinite(max_turn_)) {
    n_ = 0;
    return false;
  }
  ref_ = nodes_[n_ - 1].P;
  cursor_ = n_ - 1;
  return true;
}

Pose3 MotionTrack::PoseAt(double t) const {
  if (!(t > nodes_[0].t)) return nodes_[0].P;  // also a time that is no number
  t = std::min(t, LastTime());
  int i = std::clamp(cursor_, 1, n_ - 1);
  if (t > nodes_[n_ - 1].t) {
    i = n_ - 1;  // past the last report: its step goes on
  } else {
    while (i > 1 && t <= nodes_[i - 1].t) --i;
    while (t > nodes_[i].t) ++i;
  }
  cursor_ = i;
  const Node& a = nodes_[i - 1];
  const Node& b = nodes_[i];
  const double f = (t - a.t) / (b.t - a.t);
  return MotionStep(a.P, f * b.D, f * b.Delta_Theta);
}

}  // namespace pellox
