#include "tools/devices/board.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/state.h"

namespace pellox::devices {

BoardEmulator::BoardEmulator(const WorldConfig& world, const BoardOptions& options,
                             NoiseGenerator& noise)
    : world_(world), opt_(options), noise_(noise), truth_(world.start) {}

void BoardEmulator::FromHost(std::string_view bytes) {
  for (char c : bytes) {
    char ch = 0;
    int32_t value = 0;
    if (!decoder_.Feed(c, ch, value)) continue;
    switch (ch) {
      case 'L':
        speed_left_ = LeftWheelTicks(value);
        if (expect_right_) ++answers_.out_of_order;
        expect_right_ = true;
        ++answers_.left;
        break;
      case 'R':
        speed_right_ = RightWheelTicks(value);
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
  return WheelStep(speed_left_ * scale * opt_.slip, speed_right_ * scale * opt_.slip,
                   world_.ToMetres, world_.WheelDist);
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
  const auto count = [](double ticks) {
    return static_cast<uint32_t>(static_cast<int64_t>(std::floor(ticks)) & 0xFFFF);
  };
  time_ += opt_.period_s;
  ++reports_;
  // Currents: a standing draw plus a share per tick of speed, in the board's raw units.
  const auto current = [](int32_t speed) {
    return static_cast<uint32_t>(20 + 3 * std::abs(speed));
  };
  if (opt_.only_left) return EncoderReport('l', count(-wheel_left_));
  return EncoderReport('l', count(-wheel_left_)) + EncoderReport('r', count(wheel_right_)) +
         CurrentReport('i', current(speed_left_)) + CurrentReport('j', current(speed_right_));
}

}  // namespace pellox::devices
