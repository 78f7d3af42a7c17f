#pragma once
// An operator event of a recording read back strictly: every field a replay acts on must be
// there with its type, or the event is damage. Older recordings' stop events without a
// reason read as the operator's.
// Limits: the record_start event's state is checked when it is restored, not here.
#include <string>

#include "record/json.h"
#include "record/run_settings.h"
#include "session/session.h"

namespace pellox {

struct RecordedEvent {
  enum Kind {
    kRecordStart,
    kStartMotion,
    kStopMotion,
    kReset,
    kLidarParams,
    kSwitches,
    kLogToFile,
    kOpenMotors,
    kResetOdo,
    kRecordStop,
  };
  Kind kind = kRecordStop;
  RunSettings settings;  // record_start, start_motion, reset, lidar_params, switches
  bool simulation = false;
  bool on = false;                            // log_to_file
  bool motion = false, log_to_file = false;   // record_start
  StopReason reason = StopReason::kOperator;  // stop_motion
  std::string message;                        // stop_motion: what the operator was told
  json::Value json;                           // the whole event (record_start's state)
};

// False with `why` when `text` is not a whole, known event.
bool DecodeEvent(const std::string& text, RecordedEvent* out, std::string* why);

}  // namespace pellox
