#pragma once
// A recording of one session: every chunk the two ports delivered and every write to them,
// with microsecond timestamps; the queued scan processing and the simulation timer's cycles
// in the order they ran; the operator's starts and stops with the settings in force; and
// decoded channels in JSON (estimate, simulated truth, each processed revolution's points,
// the beacon clusters) for viewers. One MCAP file per recording.
// Limits: exact replay of a recording started while a port was delivering needs it to
// start between two frames (a frame cut in half is not part of the state recorded).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/state.h"
#include "control/cycle_record.h"
#include "map_model/map_model.h"
#include "motors/motor_link.h"
#include "record/json.h"
#include "record/mcap.h"
#include "settings/run_settings.h"
#include "record/viewer_feed.h"
#include "sim/noise.h"

namespace pellox {

// Topics of a recording. Raw channels carry the bytes as they stand.
inline constexpr const char* kTopicLidarRx = "/lidar/rx";
inline constexpr const char* kTopicLidarTx = "/lidar/tx";
inline constexpr const char* kTopicMotorsRx = "/motors/rx";
inline constexpr const char* kTopicMotorsTx = "/motors/tx";
inline constexpr const char* kTopicAsyncProc = "/core/async_proc";      // empty messages
inline constexpr const char* kTopicControlTick = "/core/control_tick";  // empty messages
inline constexpr const char* kTopicEvents = "/operator/events";         // JSON
inline constexpr const char* kTopicEstimate = "/pose/estimate";         // JSON
inline constexpr const char* kTopicTruth = "/pose/truth";               // JSON
inline constexpr const char* kTopicScan = "/scan/points";               // JSON
inline constexpr const char* kTopicClusters = "/beacons/clusters";      // JSON
// The same in the viewer's published message types (record/viewer_feed.h).
inline const char* const kTopicViewEstimate = viewer::Info(viewer::Channel::kEstimate).topic;
inline const char* const kTopicViewTruth = viewer::Info(viewer::Channel::kTruth).topic;
inline const char* const kTopicViewScan = viewer::Info(viewer::Channel::kScan).topic;
inline const char* const kTopicViewScene = viewer::Info(viewer::Channel::kScene).topic;
inline const char* const kTopicTf = viewer::Info(viewer::Channel::kTf).topic;
inline constexpr const char* kRawEncoding = "application/octet-stream";
inline constexpr const char* kProfile = "pellox";

// The recording format's version, "MAJOR.MINOR", in the metadata record "pellox.format"
// ({"version": "1.0"}) right after the header. A new minor version only adds what older
// readers pass over; a new major version changes what a channel holds (a frame, an event),
// so a reader refuses a major version newer than its own. Recordings made before the
// version was written have none and read as version 1.
inline constexpr const char* kFormatMetadata = "pellox.format";
inline constexpr int kFormatMajor = 1;
inline constexpr int kFormatMinor = 0;

// True when the opened `reader` holds a recording this program replays: a Pellox profile
// and no newer major format version. False with `error` (naming `path`) otherwise.
bool CheckRecording(const mcap::Reader& reader, const std::string& path, std::string* error);

// Microseconds since the Unix epoch.
uint64_t WallClockUs();

// The state a replay must start from when a recording begins mid-session: the parameters
// in force, odometry, flags, estimate, covariances, clusters (JSON object).
json::Value StateJson(const TState& st);
// Puts a StateJson object back; fields it lacks keep their values. Checks the whole object
// first (CheckStateJson) and changes nothing when it fails: false with `error` then.
bool RestoreState(const json::Value& v, TState* st, std::string* error = nullptr);
// True when `v` is a StateJson object that RestoreState takes: known fields (json::Parse
// has refused any given twice);
// numbers finite (null for a scalar the core held as NaN); integers whole and in range
// ("State" one of the go-to-pose states); matrices of the estimator's shapes with finite
// values; 3 beacon rows. Fields may be missing. False with the reason in `error`.
bool CheckStateJson(const json::Value& v, std::string* error = nullptr);

// The motor link's odometry fields (JSON object), for the start of a recording.
json::Value OdometryJson(const MotorLink::Odometry& o);

// What a "record_start" event holds put back into a fresh core: the state in force, the
// motor link's odometry and the simulation's noise generator. Fields it lacks stay as they
// are. Checks everything first (CheckRecordStart) and changes nothing when that fails: false
// with `error` then. Never throws on damaged input.
bool RestoreRecordStart(const json::Value& event, TState* st, MotorLink* motors,
                        NoiseGenerator* noise, std::string* error = nullptr);
// True when RestoreRecordStart takes `event`: its "state" (CheckStateJson), "odometry"
// (known fields, 32-bit integers and true/false) and "noise" (a generator state or "") are
// sound where present.
bool CheckRecordStart(const json::Value& event, std::string* error = nullptr);

// Operator events (JSON objects with "event").
std::string RecordStartEvent(const RunSettings& s, json::Value state, json::Value odometry,
                             const std::string& noise_state, bool motion_on, bool simulation,
                             bool log_to_file);
std::string StartMotionEvent(bool simulation, const RunSettings& s);
// `reason` says why motion went off ("operator", "board_silent", ...) and `message` what the
// operator was told (empty for the operator's own stop).
std::string StopMotionEvent(bool simulation, const char* reason = "operator",
                            const std::string& message = {});
std::string SettingsEvent(const char* event, const RunSettings& s);  // "reset", "lidar_params"
std::string FlagEvent(const char* event, bool on);                   // "log_to_file"
// "localization": the status the session's watch changed to, and why.
std::string LocalizationEvent(const char* status, const std::string& cause);
std::string PlainEvent(const char* event);  // "open_motors", "reset_odo", "record_stop"

class Recorder {
 public:
  using Clock = std::function<uint64_t()>;  // µs since the Unix epoch
  explicit Recorder(Clock clock = WallClockUs) : clock_(std::move(clock)) {}
  ~Recorder() { Stop(); }

  // Creates the file, its channels, and the first event (what a replay starts from).
  bool Start(const std::string& path, const std::string& start_event, std::string* error);
  // Writes "record_stop" and the summary; false if any write failed.
  bool Stop();
  // Why the last recording could not be written whole ("No space left on device").
  const std::string& Failure() const { return writer_.Failure(); }
  bool Active() const { return writer_.IsOpen(); }
  const std::string& Path() const { return path_; }

  void LidarRx(std::string_view bytes) { Raw(lidar_rx_, bytes); }
  void LidarTx(std::string_view bytes) { Raw(lidar_tx_, bytes); }
  void MotorsRx(std::string_view bytes) { Raw(motors_rx_, bytes); }
  void MotorsTx(std::string_view bytes) { Raw(motors_tx_, bytes); }
  void AsyncProc() { Raw(async_proc_, {}); }
  void ControlTick() { Raw(control_tick_, {}); }
  void Event(const std::string& event_json) { Raw(events_, event_json); }

  // Decoded channels: the estimate (and the truth in simulation) after a cycle; the points
  // of a processed revolution and the clusters found in it. Each also in the viewer's types:
  // pose, frames, the position ellipse and the correction's rays, the scan in the scanner's
  // frame.
  void Cycle(const CycleRecord& r);
  void Revolution(const TState& st);
  // The true pose (x m, y m, θ rad) of a robot the program does not simulate itself (the
  // emulated one) at mission time `time` s, on the truth channels.
  void Truth(double time, const std::array<double, 3>& pose);
  // The beacons' places (indices 1..3) for the viewer: written when they change, and again
  // once a second so that a viewer that jumps into the recording finds them soon.
  void Beacons(const std::array<TPos, NBEACONS + 1>& beacons);

  uint64_t Messages() const { return writer_.MessageCount(); }

  // The paths on the viewer's scene are written when they grew, at most once a second, and
  // at the end of the recording (viewer::Feed).

 private:
  void Raw(uint16_t channel, std::string_view bytes) { RawAt(channel, clock_(), bytes); }

 public:
  // The program's tick (ms) the raw messages that follow were handled at; a replay gives
  // the core that tick again (the publish time of each raw message).
  void SetTick(uint64_t tick_ms) {
    tick_ms_ = tick_ms;
    has_tick_ = true;
  }

 private:
  uint64_t tick_ms_ = 0;
  bool has_tick_ = false;
  void RawAt(uint16_t channel, uint64_t now_us, std::string_view bytes);

  Clock clock_;
  mcap::Writer writer_;
  std::string path_;
  uint64_t last_flush_us_ = 0;
  uint16_t lidar_rx_ = 0, lidar_tx_ = 0, motors_rx_ = 0, motors_tx_ = 0, async_proc_ = 0,
           control_tick_ = 0, events_ = 0, estimate_ = 0, truth_ = 0, scan_ = 0, clusters_ = 0;
  std::array<uint16_t, viewer::kChannelCount> view_{};  // the viewer channels' ids
  viewer::Feed feed_{[this](viewer::Channel c, uint64_t now_us, const std::string& message) {
    RawAt(view_[static_cast<size_t>(c)], now_us, message);
  }};
};

}  // namespace pellox
