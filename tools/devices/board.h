#pragma once
// The emulated motor board: takes the program's wheel and stop frames, turns the wheels at
// the commanded speeds, and every report period sends its encoder counts ("l" then "r", the
// left one counting backwards when its wheel drives forward) and motor currents ("i", "j").
// Moves the true pose with the program's own wheel geometry and motion step.
#include <cstdint>
#include <string>
#include <string_view>

#include "localization/motion_model.h"
#include "motors/frames.h"
#include "sim/noise.h"
#include "tools/devices/world.h"

namespace pellox::devices {

// A real robot is imperfect, and so is the emulated one unless told otherwise (slip 1 and
// encoder noise 0 make it exact): its wheels slip by 2 %, as rubber on a hard floor does, so
// odometry overstates the travel; and each wheel's count wanders by 0.03 tick (1.2 mm at
// 0.04105 m a tick) per report, which turns the heading by about 0.01 rad per report, the
// spread the first-run odometry variance (Edit_Qang 0.0001 rad²) expects.
struct BoardOptions {
  double period_s = 0.05;       // s between two reports
  double slip = 0.98;           // ground travel per tick turned (1: no slip, 0.9: 10 % slip)
  double encoder_noise = 0.03;  // ticks, standard deviation per report of a turning wheel
  // Hostile boards, to try the program against:
  bool only_left = false;  // reports "l" only: no report ever pairs
  int32_t count_jump = 0;  // ticks both counts jump by at every report (the pose stays)
};

// What the program sent back, checked as it arrives: wheel frames must come as "L" then "R".
struct AnswerCheck {
  uint64_t left = 0, right = 0;  // "L" and "R" frames
  uint64_t stops = 0;            // "S" frames
  uint64_t out_of_order = 0;     // an "R" without an "L" before it, or an "L" after an "L"
  uint64_t other = 0;            // frames of other channels (ignored by the board)
};

class BoardEmulator {
 public:
  BoardEmulator(const WorldConfig& world, const BoardOptions& options, NoiseGenerator& noise);

  // Bytes from the program, in any chunking. Frames it does not know are ignored.
  void FromHost(std::string_view bytes);
  // One report period: the wheels turn by the commanded speeds, the true pose follows, and
  // the report frames are returned ("lXXXXrXXXXiXXXXjXXXX").
  std::string Report();
  // The step of the ground over one report period at the speeds commanded now.
  StepTravel GroundStep() const;
  // The link is gone: the board stops its motors.
  void Disconnected() { speed_left_ = speed_right_ = 0; }

  const Pose3& Truth() const { return truth_; }
  // Where the robot is `dt` s (0..period) after the last report, at the speeds commanded
  // now: the fraction of the step the next report makes.
  Pose3 TruthAhead(double dt) const;
  double Time() const { return time_; }                // s, reports so far × period
  int32_t SpeedLeft() const { return speed_left_; }    // ticks per control cycle, forward +
  int32_t SpeedRight() const { return speed_right_; }  // ticks per control cycle
  const MotorFrameDecoder& Decoder() const { return decoder_; }
  const AnswerCheck& Answers() const { return answers_; }
  uint64_t Reports() const { return reports_; }

 private:
  WorldConfig world_;
  BoardOptions opt_;
  NoiseGenerator& noise_;
  MotorFrameDecoder decoder_;
  AnswerCheck answers_;
  bool expect_right_ = false;
  int32_t speed_left_ = 0, speed_right_ = 0;
  // Ticks the encoders have counted. A wheel at rest sits mid-tick, as a real one mostly does:
  // no noise can flip its count back and forth across an edge.
  double wheel_left_ = 0.5, wheel_right_ = 0.5;
  Pose3 truth_;
  double time_ = 0;
  uint64_t reports_ = 0;
};

}  // namespace pellox::devices
