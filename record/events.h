#pragma once
// The strict reader of the operator events of a recording (/operator/events, one JSON object
// per message, as recorder.h writes them): an event's kind, its settings and flags, and for
// "record_start" the state, odometry and noise generator a replay starts from, each checked
// before anything is handed on.
// Limits: it checks what a reader can check (names, fields, types, sizes, finite numbers,
// ranges); a damaged digit that still makes a valid number of the right kind goes unseen
// when the file's check sums are 0 ("not checked").
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "record/json.h"
#include "settings/run_settings.h"

namespace pellox::events {

enum class Kind {
  kRecordStart,   // "record_start": settings, state, odometry, noise, motion, simulation,
                  // log_to_file
  kRecordStop,    // "record_stop"
  kStartMotion,   // "start_motion": simulation, settings
  kStopMotion,    // "stop_motion": simulation; reason and message since they were recorded
  kReset,         // "reset": settings
  kLidarParams,   // "lidar_params": settings
  kSwitches,      // "switches": settings
  kLogToFile,     // "log_to_file": on
  kOpenMotors,    // "open_motors"
  kResetOdo,      // "reset_odo"
  kFindPosition,  // "find_position": the operator asked for the pose from the beacons
  kLocalization,  // "localization": status, cause (what the session decided; a replay
                  // decides it again)
};

// The event name as recorded ("record_start", ...).
const char* Name(Kind kind);

struct Event {
  Kind kind = Kind::kRecordStop;
  bool has_settings = false;  // kRecordStart, kStartMotion, kReset, kLidarParams, kSwitches
  RunSettings settings;
  bool simulation = false;          // kRecordStart, kStartMotion, kStopMotion
  bool on = false;                  // kLogToFile
  bool motion = false;              // kRecordStart: motion was on when recording began
  bool log_to_file = false;         // kRecordStart
  std::string reason = "operator";  // kStopMotion: why motion went off
  std::string message;              // kStopMotion: what the operator was told
  std::string status;               // kLocalization: "tracking", "lost", "found again"
  std::string cause;                // kLocalization: why
  // kRecordStart: the whole event as parsed, checked so that RestoreRecordStart (recorder.h)
  // takes it without fault; its "state", "odometry" and "noise" are what it restores.
  json::Value record_start;
};

// Reads one /operator/events message. False with `error` (a reason, no position) when the
// text is not JSON, the event name is unknown, a field the event needs is missing or has
// the wrong type, a field is unknown or given twice, the settings are not what RunSettings
// writes, or a record_start's state, odometry or noise would not restore.
bool Decode(std::string_view text, Event* out, std::string* error);

// The checks Decode makes on a record_start's settings: an object of "texts" (known boxes,
// strings), "switches" (known names, true/false), "control_mode" (an integer) and "pini"
// (3 rows of 3 strings), all four present. False with `error` otherwise.
bool DecodeSettings(const json::Value& v, RunSettings* out, std::string* error);

}  // namespace pellox::events
