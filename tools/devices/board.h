#pragma once
// The emulated motor board: takes the program's wheel and stop frames, turns the wheels at
// the commanded speeds, and every report period sends its encoder counts ("l" then "r", the
// left one counting backwards when its wheel drives forward) and motor currents ("i", "j").
// Moves the true pose with the program's own wheel geometry and motion step.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "localization/motion_model.h"
#include "motors/frames.h"
#include "sim/noise.h"
#include "tools/devices/realism.h"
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

  // The world's own, set from its kind and seed (Realize, devices.h); these defaults are
  // the ideal world. The ground moves by each wheel's turn × slip × its radius factor ×
  // (1 + a draw of slip_sd per report), the heading by the difference over the true base.
  double radius_left = 1, radius_right = 1;  // effective wheel radius / nominal
  double base = 1;                           // true wheel base / nominal
  Pose3 placement = Pose3::Zero();           // true start − the typed one (m, m, rad)
  double slip_sd = 0;                        // fraction per report and wheel (0: no draws)
  // The counters: a count is the floor of the wheel's turn plus its phase (ticks), read at
  // a moment drawn within ± sample_jitter_s of the report's (0: no draws), so that a
  // turning wheel's reading is now and then a count off its turn. The turn this moves the
  // reading by is held below one tick (reached at 10 ticks a cycle and 5 ms): with whole
  // ticks turned per report, a reading lies within one count of the turn, whatever the drive.
  double phase_left = 0.5, phase_right = 0.5;  // ticks
  double sample_jitter_s = 0;                  // s
  std::vector<Push> pushes;                    // by hand, each once when due
};

// The most a counter's reading moment moves its reading (ticks).
inline constexpr double kMaxReadShift = 0.999999;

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
  // Ticks each wheel has truly turned since the start (the count's truth: a push is not in
  // it, the wandering noise of the ideal world and a hostile jump are).
  double TurnLeft() const { return wheel_left_ - opt_.phase_left; }
  double TurnRight() const { return wheel_right_ - opt_.phase_right; }
  // s of board time when the first wheel frame not 0 came (negative: none yet).
  double MotionStart() const { return motion_start_; }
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
  void DrawSlip();  // the ground's factors for the period that begins

  WorldConfig world_;
  BoardOptions opt_;
  NoiseGenerator& noise_;
  MotorFrameDecoder decoder_;
  AnswerCheck answers_;
  bool expect_right_ = false;
  int32_t speed_left_ = 0, speed_right_ = 0;
  // The ground's factor for each wheel over the period under way (1 + the slip draw).
  double slip_now_left_ = 1, slip_now_right_ = 1;
  // Ticks the encoders have counted, from their phase. A wheel at rest sits mid-tick in the
  // ideal world, as a real one mostly does: no noise can flip its count across an edge.
  double wheel_left_ = 0.5, wheel_right_ = 0.5;
  Pose3 truth_;
  double motion_start_ = -1;  // s
  std::vector<bool> pushed_;  // per push: done
  double time_ = 0;
  uint64_t reports_ = 0;
};

}  // namespace pellox::devices
