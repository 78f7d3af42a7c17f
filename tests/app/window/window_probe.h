#pragma once
// A look inside a real TFMain for its tests and benchmarks: the session and what it owns,
// the console's log, the ports, the map and the error reporter. The window itself
// offers none of these; the probe is its friend.
// Limits: the window outlives the probe.
#include "app/error_reporter.h"
#include "app/tfmain.h"
#include "app/window_console.h"
#include "app/window_front_end.h"
#include "control/robot_core.h"
#include "lidar/lidar_link.h"
#include "motors/motor_link.h"
#include "record/recorder.h"
#include "session/session.h"

namespace pellox {

class WindowProbe {
 public:
  WindowProbe(TFMain& w) : w_(w) {}  // NOLINT: a probe stands where the window stood

  TFMain& Window() { return w_; }
  TState& State() { return w_.session_->State(); }
  MotorLink& Motors() { return w_.session_->Motors(); }
  LidarLink& Lidar() { return w_.session_->Lidar(); }
  RobotCore& Core() { return w_.session_->Core(); }
  pellox::Session& Session() { return *w_.session_; }
  ErrorReporter& Errors() { return *w_.errors_; }
  MapWindow* Map() { return w_.map_; }
  SerialPort& SerialMotors() { return *w_.serial_motors_; }
  SerialPort& Serial() { return *w_.serial_; }
  bool ShownOnce() const { return w_.shown_once_; }
  WindowConsole& Console() { return *w_.console_; }
  WindowFrontEnd& Front() { return *w_.front_; }
  Recorder& Recording() { return *w_.recorder_; }
  // The rolling log's text as it stands (the memo shows it within 50 ms).
  const std::string& LogText() const { return w_.console_->LogText(); }

 private:
  TFMain& w_;
};

}  // namespace pellox
