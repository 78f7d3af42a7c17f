#pragma once
// The one motion state of a session (on or off, simulation or robot, replaying, why it last
// stopped) and the reasons motion goes off, with the names recordings hold them by.
// Limits: plain data; the session alone changes it.
#include <string_view>

namespace pellox {

// Why motion last went off.
enum class StopReason {
  kNone,         // never stopped
  kOperator,     // "Start/Stop Motion" pressed again, or a recorded stop
  kClose,        // the window closed
  kBoardSilent,  // no paired encoder report within the silence limit
  kPortLost,     // the motor port failed, closed or vanished
  kOutOfRange,   // a cycle's number left the finite range
  kReplay,       // a replay ended or began
};
const char* ReasonName(StopReason r);  // "operator", "close", ... as recordings hold them
StopReason ReasonFromName(std::string_view name, bool* ok = nullptr);

inline constexpr int kDefaultSilenceMs = 300;  // "Ed_MotorSilence" at first run

struct MotionState {
  bool on = false;
  bool simulation = false;
  bool replaying = false;              // recorded ticks drive the cycles; no timer
  int silence_ms = kDefaultSilenceMs;  // the motor board's silence limit for this run (ms)
  StopReason last_stop = StopReason::kNone;
};

}  // namespace pellox
