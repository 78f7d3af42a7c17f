#include "record/recorder.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "common/geometry.h"
#include "record/foxglove_schemas.h"
#include "record/viewer_messages.h"

namespace pellox {

namespace {

// The doubles of the state a replay must take over, by name.
struct DoubleField {
  const char* name;
  double TState::*field;
};
constexpr DoubleField kDoubles[] = {
    {"ToMetres", &TState::ToMetres},
    {"WheelDist", &TState::WheelDist},
    {"MAX_ETF", &TState::MAX_ETF},
    {"HIST_ETF", &TState::HIST_ETF},
    {"DIST_DA", &TState::DIST_DA},
    {"THETA_DA", &TState::THETA_DA},
    {"TOL_FINDIST", &TState::TOL_FINDIST},
    {"TOL_FINTHETA", &TState::TOL_FINTHETA},
    {"DIST_NEWPOSE", &TState::DIST_NEWPOSE},
    {"THETA_NEWPOSE", &TState::THETA_NEWPOSE},
    {"VEL_ANG_NOM", &TState::VEL_ANG_NOM},
    {"VEL_ANG_DA", &TState::VEL_ANG_DA},
    {"VEL_LIN_NOM", &TState::VEL_LIN_NOM},
    {"VEL_LIN_DA", &TState::VEL_LIN_DA},
    {"GAIN_FWD", &TState::GAIN_FWD},
    {"GAIN_DA", &TState::GAIN_DA},
    {"DVMAX", &TState::DVMAX},
    {"DWMAX", &TState::DWMAX},
    {"VMAX", &TState::VMAX},
    {"XDest", &TState::XDest},
    {"YDest", &TState::YDest},
    {"ThetaDest", &TState::ThetaDest},
    {"VALID_BEACON", &TState::VALID_BEACON},
    {"ODO_STD_DIST_NOISE", &TState::ODO_STD_DIST_NOISE},
    {"ODO_STD_ANG_NOISE", &TState::ODO_STD_ANG_NOISE},
    {"BEACON_STD_DIST_NOISE", &TState::BEACON_STD_DIST_NOISE},
    {"BEACON_STD_ANG_NOISE", &TState::BEACON_STD_ANG_NOISE},
    {"Tend_Slip", &TState::Tend_Slip},
    {"Tini_Slip", &TState::Tini_Slip},
    {"Slippage", &TState::Slippage},
    {"OffsetAng", &TState::OffsetAng},
    {"MAX_DIST", &TState::MAX_DIST},
    {"MIN_DIST", &TState::MIN_DIST},
    {"Time", &TState::Time},
    {"Vlin", &TState::Vlin},
    {"Omega", &TState::Omega},
    {"Vlin_Prev", &TState::Vlin_Prev},
    {"Omega_Prev", &TState::Omega_Prev},
};
// The matrices, with the shape the estimator sets them up in (the filter's algebra relies
// on it).
struct MatrixField {
  const char* name;
  TDMatrix TState::*field;
  int rows, cols;
};
constexpr MatrixField kMatrices[] = {
    {"Xr", &TState::Xr, 3, 1},
    {"Xr_Last", &TState::Xr_Last, 3, 1},
    {"XSimul", &TState::XSimul, 3, 1},
    {"CovP", &TState::CovP, 3, 3},
    {"CovQ", &TState::CovQ, 2, 2},
    {"CovR", &TState::CovR, 2, 2},
    {"Grad_F_X", &TState::Grad_F_X, 3, 3},
    {"Grad_F_Q", &TState::Grad_F_Q, 3, 2},
    {"Grad_H_X", &TState::Grad_H_X, 2, 3},
};
// The integers and flags of the state, and their ranges.
struct IntField {
  const char* name;
  int32_t TState::*field;
  int32_t lo, hi;
};
constexpr IntField kInts[] = {
    {"OdoLeft", &TState::OdoLeft, INT32_MIN, INT32_MAX},
    {"OdoRight", &TState::OdoRight, INT32_MIN, INT32_MAX},
    {"Count_LoopControl", &TState::Count_LoopControl, INT32_MIN, INT32_MAX},
    {"State", &TState::State, 0, STOP},
};
struct BoolField {
  const char* name;
  bool TState::*field;
};
constexpr BoolField kBools[] = {
    {"OdoLeft_Valid", &TState::OdoLeft_Valid},
    {"OdoRight_Valid", &TState::OdoRight_Valid},
    {"Do_Update", &TState::Do_Update},
    {"ProcScanDone", &TState::ProcScanDone},
};
constexpr const char* kOdometryInts[] = {"ActOdoLeft", "ActOdoRight", "TotOdoLeft", "TotOdoRight"};
constexpr const char* kOdometryBools[] = {"FirstLeft", "FirstRight"};

using Type = json::Value::Type;

bool Bad(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool IsInt(const json::Value& v, double lo, double hi) {
  return v.type == Type::Number && std::isfinite(v.number) && v.number == std::trunc(v.number) &&
         v.number >= lo && v.number <= hi;
}

bool IsFinite(const json::Value& v) { return v.type == Type::Number && std::isfinite(v.number); }

// A number of the state: finite, or null (what a NaN or infinity the core held was written
// as; it restores nothing).
bool IsNumberOrNull(const json::Value& v) { return IsFinite(v) || v.type == Type::Null; }

// An object whose keys are all among `known` and appear once each.
template <typename Known>
bool CheckKeys(const json::Value& v, const char* what, Known&& known, std::string* error) {
  if (v.type != Type::Object) return Bad(error, std::string(what) + " is not an object");
  for (size_t i = 0; i < v.object.size(); ++i) {
    const std::string& key = v.object[i].key;
    if (!known(key)) return Bad(error, std::string(what) + " has an unknown field \"" + key + "\"");
    for (size_t k = 0; k < i; ++k)
      if (v.object[k].key == key)
        return Bad(error, std::string(what) + " has \"" + key + "\" twice");
  }
  return true;
}

bool CheckMatrix(const json::Value& m, const MatrixField& f, std::string* error) {
  const std::string what = std::string("state ") + f.name;
  if (!CheckKeys(
          m, what.c_str(),
          [](const std::string& k) { return k == "rows" || k == "cols" || k == "v"; }, error))
    return false;
  const json::Value* rows = m.Find("rows");
  const json::Value* cols = m.Find("cols");
  const json::Value* values = m.Find("v");
  if (!rows || !cols || !values || values->type != Type::Array)
    return Bad(error, what + " lacks rows, cols or v");
  if (!IsInt(*rows, f.rows, f.rows) || !IsInt(*cols, f.cols, f.cols))
    return Bad(error, what + " is not " + std::to_string(f.rows) + "x" + std::to_string(f.cols));
  if (values->array.size() != static_cast<size_t>(f.rows * f.cols))
    return Bad(error, what + " has " + std::to_string(values->array.size()) + " values, not " +
                          std::to_string(f.rows * f.cols));
  for (const json::Value& x : values->array)
    if (!IsFinite(x)) return Bad(error, what + " holds a value that is not a finite number");
  return true;
}

// Rows of `n` numbers, one per beacon.
bool CheckBeaconRows(const json::Value* b, const char* what, size_t n, std::string* error) {
  if (b->type != Type::Array || b->array.size() != NBEACONS)
    return Bad(error,
               std::string("state ") + what + " is not " + std::to_string(NBEACONS) + " rows");
  for (const json::Value& row : b->array) {
    if (row.type != Type::Array || row.array.size() != n)
      return Bad(error, std::string("state ") + what + " has a row that is not " +
                            std::to_string(n) + " numbers");
    for (size_t i = 0; i < n; ++i) {
      const bool ok =
          i == 4 ? IsInt(row.array[i], INT32_MIN, INT32_MAX) : IsNumberOrNull(row.array[i]);
      if (!ok) return Bad(error, std::string("state ") + what + " has a value of the wrong kind");
    }
  }
  return true;
}

bool CheckOdometry(const json::Value& o, std::string* error) {
  const auto known = [](const std::string& k) {
    for (const char* n : kOdometryInts)
      if (k == n) return true;
    for (const char* n : kOdometryBools)
      if (k == n) return true;
    return false;
  };
  if (!CheckKeys(o, "odometry", known, error)) return false;
  for (const char* n : kOdometryInts)
    if (const json::Value* x = o.Find(n); x && !IsInt(*x, INT32_MIN, INT32_MAX))
      return Bad(error, std::string("odometry ") + n + " is not a 32-bit integer");
  for (const char* n : kOdometryBools)
    if (const json::Value* x = o.Find(n); x && x->type != Type::Bool)
      return Bad(error, std::string("odometry ") + n + " is not true or false");
  return true;
}

std::string Matrix(const TDMatrix& m) {
  std::string j = "{\"rows\": " + std::to_string(m.NumRows()) +
                  ", \"cols\": " + std::to_string(m.NumCols()) + ", \"v\": [";
  for (int r = 0; r < m.NumRows(); ++r)
    for (int c = 0; c < m.NumCols(); ++c) j += (r || c ? ", " : "") + json::Number(m.GetV(r, c));
  return j + "]}";
}

const char* Bool(bool b) { return b ? "true" : "false"; }

std::string Pose(const char* prefix, double time, const std::array<double, 3>& p) {
  return std::string("{") + prefix + "\"time\": " + json::Number(time) +
         ", \"x\": " + json::Number(p[0]) + ", \"y\": " + json::Number(p[1]) +
         ", \"theta\": " + json::Number(p[2]);
}

// JSON Schemas of the decoded channels, so that viewers can list their fields.
constexpr const char* kPoseSchema =
    R"({"type": "object", "properties": {"time": {"type": "number"}, "x": {"type": "number"},)"
    R"( "y": {"type": "number"}, "theta": {"type": "number"}, "covariance": {"type": "array",)"
    R"( "items": {"type": "number"}}, "state": {"type": "string"}, "corrections": {"type":)"
    R"( "integer"}, "rejected": {"type": "integer"}}})";
constexpr const char* kScanSchema =
    R"({"type": "object", "properties": {"count": {"type": "integer"}, "angle": {"type":)"
    R"( "array", "items": {"type": "number"}}, "range": {"type": "array", "items": {"type":)"
    R"( "number"}}, "x": {"type": "array", "items": {"type": "number"}}, "y": {"type":)"
    R"( "array", "items": {"type": "number"}}}})";
constexpr const char* kClustersSchema =
    R"({"type": "object", "properties": {"beacons": {"type": "array", "items": {"type":)"
    R"( "object", "properties": {"id": {"type": "integer"}, "x": {"type": "number"}, "y":)"
    R"( {"type": "number"}, "dist": {"type": "number"}, "ang": {"type": "number"}, "n":)"
    R"( {"type": "integer"}}}}}})";
constexpr const char* kEventSchema =
    R"({"type": "object", "properties": {"event": {"type": "string"}}})";

}  // namespace

uint64_t WallClockUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

std::string StateJson(const TState& st) {
  std::string j = "{";
  for (const DoubleField& f : kDoubles)
    j += json::Quote(f.name) + ": " + json::Number(st.*f.field) + ", ";
  for (const MatrixField& f : kMatrices)
    j += json::Quote(f.name) + ": " + Matrix(st.*f.field) + ", ";
  j += "\"BeaconPos\": [";
  for (int i = 1; i <= NBEACONS; ++i)
    j += std::string(i > 1 ? ", " : "") + "[" + json::Number(st.BeaconPos[i].X) + ", " +
         json::Number(st.BeaconPos[i].Y) + "]";
  j += "], \"BeaconCluster\": [";
  for (int i = 1; i <= NBEACONS; ++i) {
    const TClusterPos& c = st.BeaconCluster[i];
    j += std::string(i > 1 ? ", " : "") + "[" + json::Number(c.X) + ", " + json::Number(c.Y) +
         ", " + json::Number(c.Dist) + ", " + json::Number(c.Ang) + ", " + std::to_string(c.N) +
         "]";
  }
  j += "], \"OdoLeft\": " + std::to_string(st.OdoLeft) +
       ", \"OdoRight\": " + std::to_string(st.OdoRight) +
       ", \"OdoLeft_Valid\": " + Bool(st.OdoLeft_Valid) +
       ", \"OdoRight_Valid\": " + Bool(st.OdoRight_Valid) +
       ", \"Do_Update\": " + Bool(st.Do_Update) +
       ", \"Count_LoopControl\": " + std::to_string(st.Count_LoopControl) +
       ", \"State\": " + std::to_string(st.State) + ", \"ProcScanDone\": " + Bool(st.ProcScanDone) +
       "}";
  return j;
}

bool CheckStateJson(const json::Value& v, std::string* error) {
  const auto known = [](const std::string& k) {
    for (const DoubleField& f : kDoubles)
      if (k == f.name) return true;
    for (const MatrixField& f : kMatrices)
      if (k == f.name) return true;
    for (const IntField& f : kInts)
      if (k == f.name) return true;
    for (const BoolField& f : kBools)
      if (k == f.name) return true;
    return k == "BeaconPos" || k == "BeaconCluster";
  };
  if (!CheckKeys(v, "state", known, error)) return false;
  for (const DoubleField& f : kDoubles)
    if (const json::Value* x = v.Find(f.name); x && !IsNumberOrNull(*x))
      return Bad(error, std::string("state ") + f.name + " is not a number");
  for (const MatrixField& f : kMatrices)
    if (const json::Value* m = v.Find(f.name); m && !CheckMatrix(*m, f, error)) return false;
  for (const IntField& f : kInts)
    if (const json::Value* x = v.Find(f.name); x && !IsInt(*x, f.lo, f.hi))
      return Bad(error, std::string("state ") + f.name + " is not an integer from " +
                            std::to_string(f.lo) + " to " + std::to_string(f.hi));
  for (const BoolField& f : kBools)
    if (const json::Value* x = v.Find(f.name); x && x->type != Type::Bool)
      return Bad(error, std::string("state ") + f.name + " is not true or false");
  if (const json::Value* b = v.Find("BeaconPos"); b && !CheckBeaconRows(b, "BeaconPos", 2, error))
    return false;
  if (const json::Value* b = v.Find("BeaconCluster");
      b && !CheckBeaconRows(b, "BeaconCluster", 5, error))
    return false;
  return true;
}

bool CheckRecordStart(const json::Value& event, std::string* error) {
  if (event.type != Type::Object) return Bad(error, "the event is not an object");
  if (const json::Value* state = event.Find("state"); state && !CheckStateJson(*state, error))
    return false;
  if (const json::Value* o = event.Find("odometry"); o && !CheckOdometry(*o, error)) return false;
  if (const json::Value* n = event.Find("noise")) {
    if (n->type != Type::String) return Bad(error, "noise is not a string");
    NoiseGenerator probe;
    if (!n->string.empty() && !probe.SetState(n->string))
      return Bad(error, "noise is not a state of the noise generator");
  }
  return true;
}

bool RestoreState(const json::Value& v, TState* st, std::string* error) {
  if (!CheckStateJson(v, error)) return false;
  for (const DoubleField& f : kDoubles) st->*f.field = v.NumberOr(f.name, st->*f.field);
  for (const MatrixField& f : kMatrices) {
    const json::Value* m = v.Find(f.name);
    if (!m) continue;
    TDMatrix x = Mzeros(f.rows, f.cols);
    const auto& values = m->Find("v")->array;
    for (int k = 0; k < f.rows * f.cols; ++k) x.SetV(k / f.cols, k % f.cols, values[k].number);
    st->*f.field = x;
  }
  if (const json::Value* b = v.Find("BeaconPos"))
    for (size_t i = 0; i < b->array.size() && i < NBEACONS; ++i)
      if (b->array[i].array.size() == 2) {
        st->BeaconPos[i + 1].X = b->array[i].array[0].number;
        st->BeaconPos[i + 1].Y = b->array[i].array[1].number;
      }
  if (const json::Value* b = v.Find("BeaconCluster"))
    for (size_t i = 0; i < b->array.size() && i < NBEACONS; ++i)
      if (b->array[i].array.size() == 5) {
        TClusterPos& c = st->BeaconCluster[i + 1];
        const auto& a = b->array[i].array;
        c.X = a[0].number;
        c.Y = a[1].number;
        c.Dist = a[2].number;
        c.Ang = a[3].number;
        c.N = json::ClampToInt32(a[4].number);
      }
  for (const IntField& f : kInts) st->*f.field = v.IntOr(f.name, st->*f.field);
  for (const BoolField& f : kBools) st->*f.field = v.BoolOr(f.name, st->*f.field);
  return true;
}

std::string OdometryJson(const MotorLink::Odometry& o) {
  return "{\"ActOdoLeft\": " + std::to_string(o.ActOdoLeft) +
         ", \"ActOdoRight\": " + std::to_string(o.ActOdoRight) +
         ", \"FirstLeft\": " + Bool(o.FirstLeft) + ", \"FirstRight\": " + Bool(o.FirstRight) +
         ", \"TotOdoLeft\": " + std::to_string(o.TotOdoLeft) +
         ", \"TotOdoRight\": " + std::to_string(o.TotOdoRight) + "}";
}

bool RestoreRecordStart(const json::Value& v, TState* st, MotorLink* motors, NoiseGenerator* noise,
                        std::string* error) {
  if (!CheckRecordStart(v, error)) return false;
  if (const json::Value* state = v.Find("state")) RestoreState(*state, st);
  if (const json::Value* o = v.Find("odometry")) {
    MotorLink::Odometry odo = motors->OdometryState();
    odo.ActOdoLeft = o->IntOr("ActOdoLeft", odo.ActOdoLeft);
    odo.ActOdoRight = o->IntOr("ActOdoRight", odo.ActOdoRight);
    odo.FirstLeft = o->BoolOr("FirstLeft", odo.FirstLeft);
    odo.FirstRight = o->BoolOr("FirstRight", odo.FirstRight);
    odo.TotOdoLeft = o->IntOr("TotOdoLeft", odo.TotOdoLeft);
    odo.TotOdoRight = o->IntOr("TotOdoRight", odo.TotOdoRight);
    motors->RestoreOdometry(odo);
  }
  const std::string text = v.StringOr("noise", "");
  if (!text.empty()) noise->SetState(text);
  return true;
}

std::string RecordStartEvent(const RunSettings& s, const std::string& state_json,
                             const std::string& odometry_json, const std::string& noise_state,
                             bool motion_on, bool simulation, bool log_to_file) {
  return std::string("{\"event\": \"record_start\", \"motion\": ") + Bool(motion_on) +
         ", \"simulation\": " + Bool(simulation) + ", \"log_to_file\": " + Bool(log_to_file) +
         ", \"settings\": " + s.ToJson() + ", \"state\": " + state_json +
         ", \"odometry\": " + odometry_json + ", \"noise\": " + json::Quote(noise_state) + "}";
}

std::string StartMotionEvent(bool simulation, const RunSettings& s) {
  return std::string("{\"event\": \"start_motion\", \"simulation\": ") + Bool(simulation) +
         ", \"settings\": " + s.ToJson() + "}";
}

std::string StopMotionEvent(bool simulation, const char* reason, const std::string& message) {
  return std::string("{\"event\": \"stop_motion\", \"simulation\": ") + Bool(simulation) +
         ", \"reason\": " + json::Quote(reason) + ", \"message\": " + json::Quote(message) + "}";
}

std::string SettingsEvent(const char* event, const RunSettings& s) {
  return "{\"event\": " + json::Quote(event) + ", \"settings\": " + s.ToJson() + "}";
}

std::string FlagEvent(const char* event, bool on) {
  return "{\"event\": " + json::Quote(event) + ", \"on\": " + Bool(on) + "}";
}

std::string PlainEvent(const char* event) { return "{\"event\": " + json::Quote(event) + "}"; }

bool Recorder::Start(const std::string& path, const std::string& start_event, std::string* error) {
  Stop();
  if (!writer_.Open(path, kProfile, error)) return false;
  path_ = path;
  const uint16_t pose = writer_.AddSchema("pellox.Pose", "jsonschema", kPoseSchema);
  const uint16_t scan = writer_.AddSchema("pellox.ScanPoints", "jsonschema", kScanSchema);
  const uint16_t clusters =
      writer_.AddSchema("pellox.BeaconClusters", "jsonschema", kClustersSchema);
  const uint16_t event = writer_.AddSchema("pellox.OperatorEvent", "jsonschema", kEventSchema);
  lidar_rx_ = writer_.AddChannel(kTopicLidarRx, kRawEncoding, 0, {{"baud", "128000"}});
  lidar_tx_ = writer_.AddChannel(kTopicLidarTx, kRawEncoding, 0, {{"baud", "128000"}});
  motors_rx_ = writer_.AddChannel(kTopicMotorsRx, kRawEncoding, 0, {{"baud", "115200"}});
  motors_tx_ = writer_.AddChannel(kTopicMotorsTx, kRawEncoding, 0, {{"baud", "115200"}});
  async_proc_ = writer_.AddChannel(kTopicAsyncProc, kRawEncoding, 0);
  control_tick_ = writer_.AddChannel(kTopicControlTick, kRawEncoding, 0);
  events_ = writer_.AddChannel(kTopicEvents, "json", event);
  estimate_ = writer_.AddChannel(kTopicEstimate, "json", pose);
  truth_ = writer_.AddChannel(kTopicTruth, "json", pose);
  scan_ = writer_.AddChannel(kTopicScan, "json", scan);
  clusters_ = writer_.AddChannel(kTopicClusters, "json", clusters);
  namespace fs = foxglove_schema;
  const uint16_t pose_in_frame =
      writer_.AddSchema(fs::kPoseInFrameName, "jsonschema", fs::kPoseInFrame);
  const uint16_t cloud = writer_.AddSchema(fs::kPointCloudName, "jsonschema", fs::kPointCloud);
  const uint16_t scene = writer_.AddSchema(fs::kSceneUpdateName, "jsonschema", fs::kSceneUpdate);
  const uint16_t frame =
      writer_.AddSchema(fs::kFrameTransformName, "jsonschema", fs::kFrameTransform);
  view_estimate_ = writer_.AddChannel(kTopicViewEstimate, "json", pose_in_frame);
  view_truth_ = writer_.AddChannel(kTopicViewTruth, "json", pose_in_frame);
  view_scan_ = writer_.AddChannel(kTopicViewScan, "json", cloud);
  view_scene_ = writer_.AddChannel(kTopicViewScene, "json", scene);
  tf_ = writer_.AddChannel(kTopicTf, "json", frame);
  beacons_written_ = false;
  last_flush_us_ = clock_();
  Event(start_event);
  writer_.Flush();
  return true;
}

bool Recorder::Stop() {
  if (!writer_.IsOpen()) return true;
  Event(PlainEvent("record_stop"));
  return writer_.Close();
}

void Recorder::RawAt(uint16_t channel, uint64_t now, std::string_view bytes) {
  if (!writer_.IsOpen()) return;
  // The publish time carries the program's tick (ms since the system started) when it
  // handled the message, so that a replay sees the times the live run saw; without a tick
  // it is the log time, as in recordings made before.
  writer_.Write(channel, now * 1000, bytes, has_tick_ ? tick_ms_ * 1000000 : now * 1000);
  // What was recorded before a crash stays readable: chunks go out at least twice a second.
  if (now - last_flush_us_ >= 500000) {
    writer_.Flush();
    last_flush_us_ = now;
  }
}

void Recorder::Cycle(const CycleRecord& r) {
  if (!writer_.IsOpen()) return;
  std::string j = Pose("", r.Time, r.Xr) + ", \"covariance\": [";
  for (int i = 0; i < 9; ++i) j += (i ? ", " : "") + json::Number(r.CovP[i]);
  j += "], \"state\": " + json::Quote(r.State >= 0 && r.State <= STOP ? StateString[r.State] : "") +
       ", \"corrections\": " + std::to_string(r.NB) +
       ", \"rejected\": " + std::to_string(r.Rejected) + "}";
  Raw(estimate_, j);
  if (r.Simulation) Raw(truth_, Pose("", r.Time, r.XSimul) + "}");
  const uint64_t now = clock_();
  const uint64_t ns = now * 1000;
  View(view_estimate_, now, viewer::PoseInFrame(ns, r.Xr));
  View(tf_, now,
       viewer::FrameTransform(ns, viewer::kWorld, viewer::kRobot, r.Xr[0], r.Xr[1], r.Xr[2]));
  if (r.Simulation) {
    View(view_truth_, now, viewer::PoseInFrame(ns, r.XSimul));
    View(tf_, now,
         viewer::FrameTransform(ns, viewer::kWorld, viewer::kRobotTruth, r.XSimul[0], r.XSimul[1],
                                r.XSimul[2]));
  }
  View(view_scene_, now, viewer::CycleScene(ns, r));
}

void Recorder::Truth(double time, const std::array<double, 3>& pose) {
  if (!writer_.IsOpen()) return;
  const uint64_t now = clock_();
  RawAt(truth_, now, Pose("", time, pose) + "}");
  View(view_truth_, now, viewer::PoseInFrame(now * 1000, pose));
  View(tf_, now,
       viewer::FrameTransform(now * 1000, viewer::kWorld, viewer::kRobotTruth, pose[0], pose[1],
                              pose[2]));
}

void Recorder::Beacons(const std::array<TPos, NBEACONS + 1>& beacons) {
  if (!writer_.IsOpen()) return;
  const uint64_t now = clock_();
  bool same = beacons_written_ && now - beacons_us_ < 1000000;
  for (int i = 1; i <= NBEACONS && same; ++i)
    same = beacons[i].X == beacons_[i].X && beacons[i].Y == beacons_[i].Y;
  if (same) return;
  beacons_ = beacons;
  beacons_written_ = true;
  beacons_us_ = now;
  View(view_scene_, now, viewer::BeaconsScene(now * 1000, beacons));
}

void Recorder::Revolution(const TState& st) {
  if (!writer_.IsOpen()) return;
  // Points in the robot frame, metres, as the chart's XY view draws them.
  std::string a = "[", d = "[", x = "[", y = "[";
  const int n = std::min<int>(st.ProcScanCount, static_cast<int>(st.ProcScan.size()));
  for (int k = 0; k < n; ++k) {
    const TScanDist& s = st.ProcScan[static_cast<size_t>(k)];
    const double r = s.D / 1000.0;
    const char* sep = k ? ", " : "";
    a += sep + json::Number(s.Angle);
    d += sep + json::Number(r);
    x += sep + json::Number(r * std::cos(s.Angle));
    y += sep + json::Number(r * std::sin(s.Angle));
  }
  Raw(scan_, "{\"count\": " + std::to_string(n) + ", \"angle\": " + a + "], \"range\": " + d +
                 "], \"x\": " + x + "], \"y\": " + y + "]}");
  std::string c = "{\"beacons\": [";
  for (int i = 1; i <= NBEACONS; ++i) {
    const TClusterPos& b = st.BeaconCluster[i];
    c += std::string(i > 1 ? ", " : "") + "{\"id\": " + std::to_string(i) +
         ", \"x\": " + json::Number(b.X) + ", \"y\": " + json::Number(b.Y) +
         ", \"dist\": " + json::Number(b.Dist) + ", \"ang\": " + json::Number(b.Ang) +
         ", \"n\": " + std::to_string(b.N) + "}";
  }
  Raw(clusters_, c + "]}");
  // The scanner's mount first: the points are in its frame.
  const uint64_t now = clock_();
  View(tf_, now, viewer::ScannerMount(now * 1000, st.OffsetAng));
  View(view_scan_, now, viewer::ScanPoints(now * 1000, st));
  Beacons(st.BeaconPos);
}

}  // namespace pellox
