/*
 * Writes a session's port traffic, operator events, poses and scans to an MCAP file, and turns the
 * state of a running core into JSON and back. Tables of field names describe that state, and
 * writing, checking and restoring must agree on them. Restoring runs a full check first, so
 * refused input leaves the core as it was. Recorder registers its channels in Start; after that
 * each message, raw or decoded, goes through RawAt, which stamps it and flushes now and then. With
 * no file open the recording methods write nothing, and Stop closes the file after the last paths
 * and a record_stop event.
 */
#include "record/recorder.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

#include "common/geometry.h"
#include "record/foxglove_schemas.h"
#include "record/settings_json.h"
#include "record/viewer_messages.h"
#include "settings/settings_table.h"

namespace pellox {

namespace {

// The doubles of the state a replay must take over, by name: the settings' members (from
// the settings table) and the motion's own.
struct DoubleField {
  // Serves as the JSON key and as the name in error texts. Just the pointer is kept, so the text
  // must outlive the table.
  const char* name;
  // A pointer to member, so one table serves both to read a const TState and to write into
  // another.
  double TState::*field;
};
// Built on the first call and then shared by StateJson, CheckStateJson and RestoreState, so the
// three cannot disagree on the names. A member added to the settings table is picked up without a
// change here.
const std::vector<DoubleField>& Doubles() {
  static const std::vector<DoubleField> kDoubles = [] {
    std::vector<DoubleField> d;
    // A row without a member name is passed over, since that name is the JSON key.
    for (const settings::Setting& row : settings::Rows())
      if (row.member) d.push_back({row.member, row.field});
    for (const DoubleField& f : {DoubleField{"Time", &TState::Time}, DoubleField{"Vlin", &TState::Vlin},
                                 DoubleField{"Omega", &TState::Omega},
                                 DoubleField{"Vlin_Prev", &TState::Vlin_Prev},
                                 DoubleField{"Omega_Prev", &TState::Omega_Prev}})
      d.push_back(f);
    return d;
  }();
  return kDoubles;
}
// The matrices, with the shape the estimator sets them up in (the filter's algebra relies
// on it).
struct MatrixField {
  const char* name;
  TDMatrix TState::*field;
  // The shape demanded of a recorded matrix and given to the restored one; rows * cols is also the
  // length of its flat value list.
  int rows, cols;
};
// A matrix added here is written, checked and restored with no other change, because all three
// steps loop over this table.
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
  // Both bounds are inclusive and are tested before a value reaches TState.
  int32_t lo, hi;
};
// CheckStateJson and RestoreState loop over this table, but StateJson names the same fields one by
// one. A new entry needs a line there too, or it is accepted on reading and never written.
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
// StateJson writes these by name as well, so the two places must change together.
constexpr BoolField kBools[] = {
    {"OdoLeft_Valid", &TState::OdoLeft_Valid},
    {"OdoRight_Valid", &TState::OdoRight_Valid},
    {"Do_Update", &TState::Do_Update},
    {"ProcScanDone", &TState::ProcScanDone},
};
// CheckOdometry works from these lists, while OdometryJson and RestoreRecordStart spell the names
// out. A field written there but absent here would get the whole record_start event refused as
// holding an unknown field.
constexpr const char* kOdometryInts[] = {"ActOdoLeft", "ActOdoRight", "TotOdoLeft", "TotOdoRight"};
constexpr const char* kOdometryBools[] = {"FirstLeft", "FirstRight"};

// Returns false in every case, so that a check can give its reason and fail in one statement. A
// null `error` just drops the reason.
bool Bad(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Tests the value, not its spelling: 3.0 passes as 3, while 3.5, an infinity or a number outside
// lo..hi fails. Both 32-bit limits are exact in a double, so the comparison loses nothing.
bool IsInt(const json::Value& v, double lo, double hi) {
  if (!v.is_number()) return false;
  const double d = json::Number(v);
  return std::isfinite(d) && d == std::trunc(d) && d >= lo && d <= hi;
}

bool IsFinite(const json::Value& v) { return v.is_number() && std::isfinite(json::Number(v)); }

// A number of the state: finite, or null (what a NaN or infinity the core held was written
// as; it restores nothing).
bool IsNumberOrNull(const json::Value& v) { return IsFinite(v) || v.is_null(); }

// An object whose keys are all among `known` (the reader has refused a key given twice).
template <typename Known>
bool CheckKeys(const json::Value& v, const char* what, Known&& known, std::string* error) {
  // Must precede the loop: items() also walks an array, handing out its indices as keys.
  if (!v.is_object()) return Bad(error, std::string(what) + " is not an object");
  // A missing key passes here; callers that need a field look for it themselves, as CheckMatrix
  // does.
  for (const auto& [key, value] : v.items())
    if (!known(key)) return Bad(error, std::string(what) + " has an unknown field \"" + key + "\"");
  return true;
}

// Unlike a scalar of the state, a matrix may not hold null: a single one among its values gets the
// whole state refused.
bool CheckMatrix(const json::Value& m, const MatrixField& f, std::string* error) {
  const std::string what = std::string("state ") + f.name;
  if (!CheckKeys(
          m, what.c_str(),
          [](const std::string& k) { return k == "rows" || k == "cols" || k == "v"; }, error))
    return false;
  const json::Value* rows = json::Find(m, "rows");
  const json::Value* cols = json::Find(m, "cols");
  const json::Value* values = json::Find(m, "v");
  if (!rows || !cols || !values || !values->is_array())
    return Bad(error, what + " lacks rows, cols or v");
  // Equal lower and upper bounds turn IsInt into a test for one exact value. CovP, for example,
  // must say 3 and 3 and then carry 9 values.
  if (!IsInt(*rows, f.rows, f.rows) || !IsInt(*cols, f.cols, f.cols))
    return Bad(error, what + " is not " + std::to_string(f.rows) + "x" + std::to_string(f.cols));
  // The length is settled here because RestoreState reads v at indices 0 to rows * cols - 1
  // without looking again.
  if (values->size() != static_cast<size_t>(f.rows * f.cols))
    return Bad(error, what + " has " + std::to_string(values->size()) + " values, not " +
                          std::to_string(f.rows * f.cols));
  for (const json::Value& x : *values)
    if (!IsFinite(x)) return Bad(error, what + " holds a value that is not a finite number");
  return true;
}

// Rows of `n` numbers, one per beacon.
bool CheckBeaconRows(const json::Value* b, const char* what, size_t n, std::string* error) {
  // The row count must match exactly, since RestoreState indexes NBEACONS rows directly.
  if (!b->is_array() || b->size() != NBEACONS)
    return Bad(error,
               std::string("state ") + what + " is not " + std::to_string(NBEACONS) + " rows");
  for (const json::Value& row : *b) {
    if (!row.is_array() || row.size() != n)
      return Bad(error, std::string("state ") + what + " has a row that is not " +
                            std::to_string(n) + " numbers");
    for (size_t i = 0; i < n; ++i) {
      // Column 4 is a cluster's N, an integer for which null is refused. BeaconPos rows have 2
      // columns, so the index never gets there.
      const bool ok = i == 4 ? IsInt(row[i], INT32_MIN, INT32_MAX) : IsNumberOrNull(row[i]);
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
  // A field that is not there passes, as x is tested first; RestoreRecordStart then keeps the
  // motor link's present value.
  for (const char* n : kOdometryInts)
    if (const json::Value* x = json::Find(o, n); x && !IsInt(*x, INT32_MIN, INT32_MAX))
      return Bad(error, std::string("odometry ") + n + " is not a 32-bit integer");
  for (const char* n : kOdometryBools)
    if (const json::Value* x = json::Find(o, n); x && !x->is_boolean())
      return Bad(error, std::string("odometry ") + n + " is not true or false");
  return true;
}

// Values go out row by row, the order RestoreState counts on when it turns a position in v back
// into a row and a column.
json::Value Matrix(const TDMatrix& m) {
  json::Value v = json::Value::array();
  for (int r = 0; r < m.NumRows(); ++r)
    for (int c = 0; c < m.NumCols(); ++c) v.push_back(m.GetV(r, c));
  return {{"rows", m.NumRows()}, {"cols", m.NumCols()}, {"v", std::move(v)}};
}

// Shared by the estimate and the truth, so both carry these four fields; Cycle adds the others to
// the estimate.
json::Value Pose(double time, const std::array<double, 3>& p) {
  return {{"time", time}, {"x", p[0]}, {"y", p[1]}, {"theta", p[2]}};
}

// JSON Schemas of the decoded channels, so that viewers can list their fields.
constexpr const char* kPoseSchema =
    R"({"type": "object", "properties": {"time": {"type": "number"}, "x": {"type": "number"},)"
    R"( "y": {"type": "number"}, "theta": {"type": "number"}, "covariance": {"type": "array",)"
    R"( "items": {"type": "number"}}, "state": {"type": "string"}, "corrections": {"type":)"
    R"( "integer"}, "rejected": {"type": "integer"}}})";
// The four arrays run in parallel: entry k of each belongs to the same point.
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
// Declares just the field that each event builder below writes; the rest differ from event to
// event.
constexpr const char* kEventSchema =
    R"({"type": "object", "properties": {"event": {"type": "string"}}})";

}  // namespace

// System time, not a steady clock, so it can jump when the machine's clock is set. It is the
// Recorder's default clock, and another can be passed to the constructor.
uint64_t WallClockUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// A NaN among the scalars stays a NaN in this object, and CheckStateJson would refuse it. It
// passes once the object has been written as text, where it becomes null, and parsed again.
json::Value StateJson(const TState& st) {
  json::Value j = json::Value::object();
  for (const DoubleField& f : Doubles()) j[f.name] = st.*f.field;
  for (const MatrixField& f : kMatrices) j[f.name] = Matrix(st.*f.field);
  // The reference points into j and is used up before the next key is added.
  json::Value& pos = j["BeaconPos"] = json::Value::array();
  // Beacons count from 1 in TState but their rows from 0 in JSON, so beacon 1 is row 0;
  // RestoreState adds the 1 back.
  for (int i = 1; i <= NBEACONS; ++i) pos.push_back({st.BeaconPos[i].X, st.BeaconPos[i].Y});
  json::Value& clusters = j["BeaconCluster"] = json::Value::array();
  for (int i = 1; i <= NBEACONS; ++i) {
    const TClusterPos& c = st.BeaconCluster[i];
    // The order of these five values is part of the format: CheckBeaconRows expects N at index 4,
    // and RestoreState reads each value by its position.
    clusters.push_back({c.X, c.Y, c.Dist, c.Ang, c.N});
  }
  j["OdoLeft"] = st.OdoLeft;
  j["OdoRight"] = st.OdoRight;
  j["OdoLeft_Valid"] = st.OdoLeft_Valid;
  j["OdoRight_Valid"] = st.OdoRight_Valid;
  j["Do_Update"] = st.Do_Update;
  j["Count_LoopControl"] = st.Count_LoopControl;
  j["State"] = st.State;
  j["ProcScanDone"] = st.ProcScanDone;
  return j;
}

// Tests the key names first, then each field's kind, and stops at the first problem. Since unknown
// keys are refused, taking a field out of a table makes recordings that still hold it unreadable.
bool CheckStateJson(const json::Value& v, std::string* error) {
  const auto known = [](const std::string& k) {
    for (const DoubleField& f : Doubles())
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
  for (const DoubleField& f : Doubles())
    if (const json::Value* x = json::Find(v, f.name); x && !IsNumberOrNull(*x))
      return Bad(error, std::string("state ") + f.name + " is not a number");
  for (const MatrixField& f : kMatrices)
    if (const json::Value* m = json::Find(v, f.name); m && !CheckMatrix(*m, f, error)) return false;
  for (const IntField& f : kInts)
    if (const json::Value* x = json::Find(v, f.name); x && !IsInt(*x, f.lo, f.hi))
      return Bad(error, std::string("state ") + f.name + " is not an integer from " +
                            std::to_string(f.lo) + " to " + std::to_string(f.hi));
  for (const BoolField& f : kBools)
    if (const json::Value* x = json::Find(v, f.name); x && !x->is_boolean())
      return Bad(error, std::string("state ") + f.name + " is not true or false");
  if (const json::Value* b = json::Find(v, "BeaconPos");
      b && !CheckBeaconRows(b, "BeaconPos", 2, error))
    return false;
  if (const json::Value* b = json::Find(v, "BeaconCluster");
      b && !CheckBeaconRows(b, "BeaconCluster", 5, error))
    return false;
  return true;
}

// The event's own keys are not held to a list, so settings, motion and the like pass unexamined.
// Inside state and odometry an unknown key is refused.
bool CheckRecordStart(const json::Value& event, std::string* error) {
  if (!event.is_object()) return Bad(error, "the event is not an object");
  if (const json::Value* state = json::Find(event, "state");
      state && !CheckStateJson(*state, error))
    return false;
  if (const json::Value* o = json::Find(event, "odometry"); o && !CheckOdometry(*o, error))
    return false;
  if (const json::Value* n = json::Find(event, "noise")) {
    if (!n->is_string()) return Bad(error, "noise is not a string");
    // Exactly a state as the generator writes it: nothing missing, nothing after it.
    NoiseGenerator probe;
    const std::string& text = n->get_ref<const std::string&>();
    // The trial runs on a local generator, so checking does not disturb the one the caller will
    // restore.
    if (!probe.SetState(text) || probe.State() != text)
      return Bad(error, "noise is not a state of the noise generator");
  }
  return true;
}

bool RestoreState(const json::Value& v, TState* st, std::string* error) {
  // Has to come before any write: the code below uses at(), fixed indices and get<bool>(), which
  // rely on the shapes and kinds established here.
  if (!CheckStateJson(v, error)) return false;
  // Checked above: each number that is there is finite (or null, which restores nothing).
  const auto number = [&](const char* name, double* out) {
    if (const json::Value* x = json::Find(v, name); x && x->is_number()) *out = json::Number(*x);
  };
  // A double that is null or missing leaves what `st` held, whereas a null in a beacon row becomes
  // 0 further down.
  for (const DoubleField& f : Doubles()) number(f.name, &(st->*f.field));
  for (const MatrixField& f : kMatrices) {
    const json::Value* m = json::Find(v, f.name);
    if (!m) continue;
    // Starting from a new matrix fixes the shape, whatever `st` held before.
    TDMatrix x = Mzeros(f.rows, f.cols);
    const json::Value& values = m->at("v");
    // For Grad_F_Q, which is 3x2, k = 3 lands at row 3 / 2 = 1 and column 3 % 2 = 1.
    for (int k = 0; k < f.rows * f.cols; ++k)
      x.SetV(k / f.cols, k % f.cols, json::Number(values[static_cast<size_t>(k)]));
    st->*f.field = x;
  }
  // A beacon's null (a NaN the core held) restores as 0.
  const auto put = [](const json::Value& x, double* out) {
    *out = x.is_number() ? json::Number(x) : 0;
  };
  if (const json::Value* b = json::Find(v, "BeaconPos"))
    for (size_t i = 0; i < NBEACONS; ++i) {
      // Row i belongs to beacon i + 1, and element 0 of the array in TState is left alone.
      put((*b)[i][0], &st->BeaconPos[i + 1].X);
      put((*b)[i][1], &st->BeaconPos[i + 1].Y);
    }
  if (const json::Value* b = json::Find(v, "BeaconCluster"))
    for (size_t i = 0; i < NBEACONS; ++i) {
      TClusterPos& c = st->BeaconCluster[i + 1];
      const json::Value& a = (*b)[i];
      put(a[0], &c.X);
      put(a[1], &c.Y);
      put(a[2], &c.Dist);
      put(a[3], &c.Ang);
      // Needs no null test, because the check admits just a 32-bit integer as the fifth value.
      c.N = json::ClampToInt32(json::Number(a[4]));
    }
  for (const IntField& f : kInts)
    if (const json::Value* x = json::Find(v, f.name))
      st->*f.field = json::ClampToInt32(json::Number(*x));
  for (const BoolField& f : kBools)
    if (const json::Value* x = json::Find(v, f.name)) st->*f.field = x->get<bool>();
  return true;
}

json::Value OdometryJson(const MotorLink::Odometry& o) {
  return {{"ActOdoLeft", o.ActOdoLeft}, {"ActOdoRight", o.ActOdoRight},
          {"FirstLeft", o.FirstLeft},   {"FirstRight", o.FirstRight},
          {"TotOdoLeft", o.TotOdoLeft}, {"TotOdoRight", o.TotOdoRight}};
}

bool RestoreRecordStart(const json::Value& v, TState* st, MotorLink* motors, NoiseGenerator* noise,
                        std::string* error) {
  // Checks all parts before the first write, so a bad noise text cannot leave the state replaced
  // and the odometry not. The same state check has then already passed when RestoreState repeats
  // it, which is why its result is not looked at.
  if (!CheckRecordStart(v, error)) return false;
  if (const json::Value* state = json::Find(v, "state")) RestoreState(*state, st);
  if (const json::Value* o = json::Find(v, "odometry")) {
    // Checked above: 32-bit integers and true/false where present.
    MotorLink::Odometry odo = motors->OdometryState();
    const auto integer = [&](const char* name, int32_t* out) {
      if (const json::Value* x = json::Find(*o, name)) *out = json::ClampToInt32(json::Number(*x));
    };
    const auto flag = [&](const char* name, bool* out) {
      if (const json::Value* x = json::Find(*o, name)) *out = x->get<bool>();
    };
    integer("ActOdoLeft", &odo.ActOdoLeft);
    integer("ActOdoRight", &odo.ActOdoRight);
    flag("FirstLeft", &odo.FirstLeft);
    flag("FirstRight", &odo.FirstRight);
    integer("TotOdoLeft", &odo.TotOdoLeft);
    integer("TotOdoRight", &odo.TotOdoRight);
    // Handed back as a whole. `odo` began with the link's own values, so fields the event lacks
    // return unchanged.
    motors->RestoreOdometry(odo);
  }
  // An empty text is skipped, and the generator keeps its present state.
  if (const json::Value* n = json::Find(v, "noise"); n && !n->get_ref<const std::string&>().empty())
    noise->SetState(n->get_ref<const std::string&>());
  return true;
}

std::string RecordStartEvent(const RunSettings& s, json::Value state, json::Value odometry,
                             const std::string& noise_state, bool motion_on, bool simulation,
                             bool log_to_file) {
  // CheckRecordStart and RestoreRecordStart look up state, odometry and noise by these keys.
  // Renaming one here alone would make a replay skip that part without an error, because each may
  // be missing.
  return json::Dump({{"event", "record_start"},
                     {"motion", motion_on},
                     {"simulation", simulation},
                     {"log_to_file", log_to_file},
                     {"settings", SettingsToJson(s)},
                     {"state", std::move(state)},
                     {"odometry", std::move(odometry)},
                     {"noise", noise_state}});
}

std::string StartMotionEvent(bool simulation, const RunSettings& s) {
  return json::Dump(
      {{"event", "start_motion"}, {"simulation", simulation}, {"settings", SettingsToJson(s)}});
}

std::string StopMotionEvent(bool simulation, const char* reason, const std::string& message) {
  return json::Dump({{"event", "stop_motion"},
                     {"simulation", simulation},
                     {"reason", reason},
                     {"message", message}});
}

std::string SettingsEvent(const char* event, const RunSettings& s) {
  return json::Dump({{"event", event}, {"settings", SettingsToJson(s)}});
}

std::string FlagEvent(const char* event, bool on) {
  return json::Dump({{"event", event}, {"on", on}});
}

std::string LocalizationEvent(const char* status, const std::string& cause) {
  return json::Dump({{"event", "localization"}, {"status", status}, {"cause", cause}});
}

// The inner braces are one key and value pair, which makes an object; a single pair of braces
// would give an array of two strings.
std::string PlainEvent(const char* event) { return json::Dump({{"event", event}}); }

bool CheckRecording(const mcap::Reader& reader, const std::string& path, std::string* error) {
  // The reason is joined straight to the path, so each text passed in starts with its own space or
  // colon.
  const auto refuse = [&](const std::string& why) {
    if (error) *error = path + why;
    return false;
  };
  if (reader.Profile() != kProfile) return refuse(" is an MCAP file but not a Pellox recording");
  const auto format = reader.Metadata().find(kFormatMetadata);
  if (format == reader.Metadata().end()) return true;  // made before versions were written
  const auto version = format->second.find("version");
  // A format record without a version yields an empty text, which has no dot and is refused below.
  // A file with no format record at all has already passed.
  const std::string text = version == format->second.end() ? "" : version->second;
  // "MAJOR.MINOR", both whole numbers of at most 9 digits.
  const size_t dot = text.find('.');
  // Nine digits give at most 999999999, which fits a 32-bit int, so std::stoi below cannot throw
  // for range.
  const auto digits = [](const std::string& t) {
    return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  // The split is at the first dot: "1.0" passes, "1" and "1." fail, and "1.0.2" fails because its
  // second part still holds a dot.
  if (dot == std::string::npos || !digits(text.substr(0, dot)) || !digits(text.substr(dot + 1)))
    return refuse(": the recording's format version \"" + text.substr(0, 40) +
                  "\" is not MAJOR.MINOR");
  const int major = std::stoi(text.substr(0, dot));
  // The minor number is not compared. With kFormatMajor at 1, "1.7" is read and "2.0" is refused.
  if (major > kFormatMajor)
    return refuse(" is a recording of format " + text + ", newer than this program reads (" +
                  std::to_string(kFormatMajor) + ".x): replay it with a newer Pellox");
  return true;
}

bool Recorder::Start(const std::string& path, const std::string& start_event, std::string* error) {
  // Ends a recording that is still running, so its last paths and record_stop go to the old file
  // before the writer opens the new one.
  Stop();
  if (!writer_.Open(path, kProfile, error)) return false;
  writer_.AddMetadata(kFormatMetadata, {{"version", std::to_string(kFormatMajor) + "." +
                                                        std::to_string(kFormatMinor)}});
  // Set once the file is open; after a failed Start, Path() still names the previous recording.
  path_ = path;
  // The ids belong to the file just opened, so each Start registers everything anew, with a schema
  // always ahead of the channels that refer to it.
  const uint16_t pose = writer_.AddSchema("pellox.Pose", "jsonschema", kPoseSchema);
  const uint16_t scan = writer_.AddSchema("pellox.ScanPoints", "jsonschema", kScanSchema);
  const uint16_t clusters =
      writer_.AddSchema("pellox.BeaconClusters", "jsonschema", kClustersSchema);
  const uint16_t event = writer_.AddSchema("pellox.OperatorEvent", "jsonschema", kEventSchema);
  // In MCAP a schema id of 0 means the channel has no schema; the encoding alone describes these
  // bytes.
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
  // The viewer's channels, each schema once.
  std::map<std::string, uint16_t> view_schemas;
  for (int k = 0; k < viewer::kChannelCount; ++k) {
    const viewer::ChannelInfo& info = viewer::Info(static_cast<viewer::Channel>(k));
    // Enters the name with a provisional 0 and reports whether it was new. Just the first channel
    // with a given schema name registers the schema, and later ones reuse its id.
    auto [it, added] = view_schemas.try_emplace(info.schema_name, 0);
    if (added) it->second = writer_.AddSchema(info.schema_name, "jsonschema", info.schema);
    // Indexed by the viewer::Channel value, which is how the feed's callback finds the id when it
    // writes.
    view_[static_cast<size_t>(k)] = writer_.AddChannel(info.topic, "json", it->second);
  }
  // The feed lives as long as the Recorder, across recordings, so it is cleared before the new
  // file gets its first message.
  feed_.Clear();
  // Must be set before the first message, as RawAt measures its half second from here.
  last_flush_us_ = clock_();
  Event(start_event);
  // Sends the start event out at once instead of waiting for the next timed flush, since a replay
  // takes its starting state from it.
  writer_.Flush();
  return true;
}

bool Recorder::Stop() {
  // Makes a second call harmless, such as the one from Start or the destructor when nothing is
  // being recorded.
  if (!writer_.IsOpen()) return true;
  // Both writes need the file open, so they come before Close, and the paths go ahead of the event
  // that marks the end.
  feed_.FlushPaths(clock_());
  Event(PlainEvent("record_stop"));
  return writer_.Close();
}

// `now` is in microseconds and MCAP times are in nanoseconds, hence the factor 1000; the tick is
// in milliseconds and takes 1000000. A tick of 5000 ms becomes a publish time of 5000000000.
// Decoded messages pass through here too and get the same treatment.
void Recorder::RawAt(uint16_t channel, uint64_t now, std::string_view bytes) {
  if (!writer_.IsOpen()) return;
  // The publish time carries the program's tick (ms since the system started) when it
  // handled the message, so that a replay sees the times the live run saw; without a tick
  // it is the log time, as in recordings made before.
  writer_.Write(channel, now * 1000, bytes, has_tick_ ? tick_ms_ * 1000000 : now * 1000);
  // What was recorded before a crash stays readable: chunks go out at least twice a second.
  if (now - last_flush_us_ >= 500000) {
    writer_.Flush();
    // If the clock was set back, the unsigned difference above wraps to a huge number: that
    // flushes once, and the interval then restarts from the new time.
    last_flush_us_ = now;
  }
}

void Recorder::Cycle(const CycleRecord& r) {
  // RawAt tests this too, but stopping here spares building the JSON and keeps the feed from
  // taking in cycles while no file is open.
  if (!writer_.IsOpen()) return;
  json::Value j = Pose(r.Time, r.Xr);
  j["covariance"] = r.CovP;
  // The range test guards the index into StateString; a value outside 0..STOP is written as an
  // empty name.
  j["state"] = r.State >= 0 && r.State <= STOP ? StateString[r.State] : "";
  j["corrections"] = r.NB;
  j["rejected"] = r.Rejected;
  Raw(estimate_, json::Dump(j));
  if (r.Simulation) Raw(truth_, json::Dump(Pose(r.Time, r.XSimul)));
  feed_.Cycle(clock_(), r);
}

void Recorder::Truth(double time, const std::array<double, 3>& pose) {
  if (!writer_.IsOpen()) return;
  // One reading serves both calls, so the JSON truth and the feed are given the same time.
  const uint64_t now = clock_();
  RawAt(truth_, now, json::Dump(Pose(time, pose)));
  feed_.Truth(now, pose);
}

void Recorder::Beacons(const std::array<TPos, NBEACONS + 1>& beacons) {
  if (!writer_.IsOpen()) return;
  feed_.Beacons(clock_(), beacons);
}

void Recorder::Revolution(const TState& st) {
  if (!writer_.IsOpen()) return;
  // Points in the robot frame, metres, as the chart's XY view draws them.
  json::Value a = json::Value::array(), d = a, x = a, y = a;
  // Takes the smaller of the stated count and the points held, so the loop cannot run past
  // ProcScan; "count" below is this same number.
  const int n = std::min<int>(st.ProcScanCount, static_cast<int>(st.ProcScan.size()));
  for (int k = 0; k < n; ++k) {
    const TScanDist& s = st.ProcScan[static_cast<size_t>(k)];
    // Turns millimetres into metres: a D of 2500 at angle 0 gives a range of 2.5, x 2.5 and y 0.
    const double r = s.D / 1000.0;
    a.push_back(s.Angle);
    d.push_back(r);
    x.push_back(r * std::cos(s.Angle));
    y.push_back(r * std::sin(s.Angle));
  }
  Raw(scan_, json::Dump({{"count", n},
                         {"angle", std::move(a)},
                         {"range", std::move(d)},
                         {"x", std::move(x)},
                         {"y", std::move(y)}}));
  json::Value clusters = json::Value::array();
  // Each beacon gets an entry for every revolution, whatever its N, and its id is the index from 1
  // used in TState.
  for (int i = 1; i <= NBEACONS; ++i) {
    const TClusterPos& b = st.BeaconCluster[i];
    clusters.push_back(
        {{"id", i}, {"x", b.X}, {"y", b.Y}, {"dist", b.Dist}, {"ang", b.Ang}, {"n", b.N}});
  }
  Raw(clusters_, json::Dump({{"beacons", std::move(clusters)}}));
  feed_.Revolution(clock_(), st);
}

}  // namespace pellox
