#include "tools/devices/board.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/geometry.h"
#include "common/state.h"

namespace pellox::devices {

BoardEmulator::BoardEmulator(const WorldConfig& world, const BoardOptions& options,
                             NoiseGenerator& noise)
    : world_(world),
      opt_(options),
      noise_(noise),
      wheel_left_(options.phase_left),
      wheel_right_(options.phase_right),
      truth_(world.start),
      pushed_(options.pushes.size(), false) {
  if (opt_.placement != Pose3::Zero())
    truth_ = Pose3(truth_(0) + opt_.placement(0), truth_(1) + opt_.placement(1),
                   NormalizeAngle(truth_(2) + opt_.placement(2)));
  DrawSlip();
}

void BoardEmulator::DrawSlip() {
  if (!(opt_.slip_sd > 0)) return;  // the ideal world draws nothing here
  slip_now_left_ = std::max(0.0, 1 + noise_.Gauss(opt_.slip_sd));
  slip_now_right_ = std::max(0.0, 1 + noise_.Gauss(opt_.slip_sd));
}

void BoardEmulator::FromHost(std::string_view bytes) {
  for (char c : bytes) {
    char ch = 0;
    int32_t value = 0;
    if (!decoder_.Feed(c, ch, value)) continue;
    switch (ch) {
      case 'L':
        speed_left_ = LeftWheelTicks(value);
        if (speed_left_ != 0 && motion_start_ < 0) motion_start_ = time_;
        if (expect_right_) ++answers_.out_of_order;
        expect_right_ = true;
        ++answers_.left;
        break;
      case 'R':
        speed_right_ = RightWheelTicks(value);
        if (speed_right_ != 0 && motion_start_ < 0) motion_start_ = time_;
        if (!expect_right_) ++answers_.out_of_order;
        expect_right_ = false;
        ++answers_.right;
        break;
      case 'S':
        speed_left_ = speed_right_ = 0;
        ++answers_.stops;
        break;
      default:
        ++answers_.other;  // a board ignores what it does not know
        break;
    }
  }
}

StepTravel BoardEmulator::GroundStep() const {
  const double scale = opt_.period_s / TCONTROL;
  // (The factors of the ideal world are exactly 1: its steps are the plain ones.)
  return WheelStep(speed_left_ * scale * opt_.slip * opt_.radius_left * slip_now_left_,
                   speed_right_ * scale * opt_.slip * opt_.radius_right * slip_now_right_,
                   world_.ToMetres, world_.WheelDist * opt_.base);
}

Pose3 BoardEmulator::TruthAhead(double dt) const {
  const double f = std::clamp(dt / opt_.period_s, 0.0, 1.0);
  const StepTravel t = GroundStep();
  return MotionStep(truth_, f * t.D, f * t.Delta_Theta);
}

std::string BoardEmulator::Report() {
  // Speeds are ticks per control cycle; the period may differ from it.
  const double scale = opt_.period_s / TCONTROL;
  const double turn_left = speed_left_ * scale;
  const double turn_right = speed_right_ * scale;
  // The ground moves by the wheels' turn times the slip factor...
  const StepTravel t = GroundStep();
  truth_ = MotionStep(truth_, t.D, t.Delta_Theta);
  // ...the encoders count the turn, with their noise while the wheel turns: a wheel at rest
  // counts nothing (both draws are taken every report, so the sequence never depends on it).
  const double noise_left = noise_.Gauss(opt_.encoder_noise);
  const double noise_right = noise_.Gauss(opt_.encoder_noise);
  wheel_left_ += turn_left + (speed_left_ != 0 ? noise_left : 0) + opt_.count_jump;
  wheel_right_ += turn_right + (speed_right_ != 0 ? noise_right : 0) + opt_.count_jump;
  // Each counter is read at its own moment near the report's: a wheel turning at `turn`
  // ticks a period is read that much earlier or later in its turn (at rest: the same count).
  const auto read_shift = [this](double turn) {
    if (!(opt_.sample_jitter_s > 0)) return 0.0;
    const double moment = (2 * noise_.Uniform() - 1) * opt_.sample_jitter_s;
    return std::clamp(turn / opt_.period_s * moment, -kMaxReadShift, kMaxReadShift);
  };
  const double shift_left = read_shift(turn_left);
  const double shift_right = read_shift(turn_right);
  const auto count = [](double ticks) {
    return static_cast<uint32_t>(static_cast<int64_t>(std::floor(ticks)) & 0xFFFF);
  };
  time_ += opt_.period_s;
  ++reports_;
  DrawSlip();  // the next period's
  // Pushes by hand fall due on the board's clock, counted from the start of motion.
  for (size_t k = 0; k < opt_.pushes.size(); ++k) {
    const Push& p = opt_.pushes[k];
    if (pushed_[k] || motion_start_ < 0 || time_ < motion_start_ + p.t - 1e-9) continue;
    pushed_[k] = true;
    truth_ = Pose3(truth_(0) + p.dx, truth_(1) + p.dy, NormalizeAngle(truth_(2) + p.dtheta));
  }
  // Currents: a standing draw plus a share per tick of speed, in the board's raw units.
  const auto current = [](int32_t speed) {
    return static_cast<uint32_t>(20 + 3 * std::abs(speed));
  };
  const double left = wheel_left_ + shift_left, right = wheel_right_ + shift_right;
  if (opt_.only_left) return EncoderReport('l', count(-left));
  return EncoderReport('l', count(-left)) + EncoderReport('r', count(right)) +
         CurrentReport('i', current(speed_left_)) + CurrentReport('j', current(speed_right_));
}

}  // namespace pellox::devices
