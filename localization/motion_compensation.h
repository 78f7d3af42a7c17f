#pragma once
// Where the robot was at any instant the recent board reports cover, relative to where it
// was at the last report: dead reckoning over OdometryHistory with the one motion step.
// Limits: between two reports the wheels turn at the even rate of the later report; past the
// last report its rate goes on for at most kMaxAheadMs; before the first report, or later
// than that, the robot is taken to stand still.
#include <array>

#include "common/odometry_history.h"
#include "localization/motion_model.h"

namespace pellox {

// a ∘ b: the pose b, given in the frame of pose a, in a's own frame.
Pose3 Compose(const Pose3& a, const Pose3& b);
// a⁻¹ ∘ b: the pose b seen from pose a (the heading difference wrapped into (−π, π]).
Pose3 Between(const Pose3& a, const Pose3& b);

class MotionTrack {
 public:
  static constexpr double kMaxAheadMs = 150;

  // Dead reckoning over the reports, the first at the origin. False (and no track) with
  // fewer than two reports at different times, or a geometry the wheel step refuses.
  bool Build(const OdometryHistory& h, double ToMetres, double WheelDist);

  double FirstTime() const { return nodes_[0].t; }             // ms
  double RefTime() const { return nodes_[n_ - 1].t; }          // ms, the last report
  double LastTime() const { return RefTime() + kMaxAheadMs; }  // ms, the track ends
  // Bounds over the whole track: speed of the reference point (m/ms) and turn rate (rad/ms).
  double MaxSpeed() const { return max_speed_; }
  double MaxTurnRate() const { return max_turn_; }

  // The pose at `t` ms (clamped into [FirstTime, LastTime]) in the track's frame: within a
  // report's period the fraction of its step that has elapsed, by the motion step.
  Pose3 PoseAt(double t) const;
  // The robot at `t` seen from where it was at the last report.
  Pose3 FromRef(double t) const { return Between(ref_, PoseAt(t)); }

 private:
  struct Node {
    double t = 0;             // ms
    Pose3 P = Pose3::Zero();  // pose after the step
    double D = 0;             // m, step from the node before
    double Delta_Theta = 0;   // rad
  };
  std::array<Node, OdometryHistory::kCapacity> nodes_{};
  int n_ = 0;
  Pose3 ref_ = Pose3::Zero();
  double max_speed_ = 0, max_turn_ = 0;
  mutable int cursor_ = 1;  // node that ended the period of the last look-up
};

}  // namespace pellox
