/*
 * Reads one recorded operator event and refuses whatever departs from its expected form. Decode
 * parses the text, finds the event's row in kShapes, compares the fields with that row and then
 * reads the values into a local Event. Settings pass through DecodeSettings, and a record start
 * also through CheckRecordStart. The caller's Event is assigned only after the last check, so a
 * refused message leaves it untouched. A new kind needs a row in kShapes, because both Name and
 * Decode look there.
 */
#include "record/events.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "common/console.h"
#include "record/recorder.h"
#include "record/settings_json.h"

namespace pellox::events {

namespace {

// Returns false so that a caller can refuse in one statement; with a null error the reason is
// dropped.
bool Bad(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// What each event carries: its name and its fields besides "event".
struct Shape {
  Kind kind;
  const char* name;
  std::initializer_list<const char*> fields;
  std::initializer_list<const char*> optional = {};  // fields older recordings lack
};
// Fields in the first list are demanded, those in the second merely allowed; a field in neither
// makes Decode refuse the event.
const Shape kShapes[] = {
    {Kind::kRecordStart,
     "record_start",
     {"motion", "simulation", "log_to_file", "settings", "state", "odometry", "noise"}},
    {Kind::kRecordStop, "record_stop", {}},
    {Kind::kStartMotion, "start_motion", {"simulation", "settings"}},
    {Kind::kStopMotion, "stop_motion", {"simulation"}, {"reason", "message"}},
    {Kind::kReset, "reset", {"settings"}},
    {Kind::kLidarParams, "lidar_params", {"settings"}},
    {Kind::kSwitches, "switches", {"settings"}},
    {Kind::kLogToFile, "log_to_file", {"on"}},
    {Kind::kOpenMotors, "open_motors", {}},
    {Kind::kResetOdo, "reset_odo", {}},
    {Kind::kFindPosition, "find_position", {}},
    {Kind::kLocalization, "localization", {"status", "cause"}},
};

// A missing field fails just like one of the wrong type, and *out is then left as it was.
bool ReadBool(const json::Value& v, const char* field, bool* out, std::string* error) {
  const json::Value* b = json::Find(v, field);
  if (!b || !b->is_boolean()) return Bad(error, std::string(field) + " is not true or false");
  *out = b->get<bool>();
  return true;
}

}  // namespace

const char* Name(Kind kind) {
  for (const Shape& s : kShapes)
    if (s.kind == kind) return s.name;
  // Reached only for a value that has no row in the table.
  return "";
}

bool DecodeSettings(const json::Value& v, RunSettings* out, std::string* error) {
  // json::Parse has refused a key given twice in any object.
  if (!v.is_object()) return Bad(error, "settings are not an object");
  // Used only for the keys of its texts, which serve as the list of box names a recording may
  // mention.
  const RunSettings known = RunSettings::FirstRun();
  // Together with the presence test below, this admits exactly the four fields, no more and no
  // fewer.
  for (const auto& [key, value] : v.items())
    if (key != "texts" && key != "switches" && key != "control_mode" && key != "pini")
      return Bad(error, "settings have an unknown field \"" + key + "\"");
  const json::Value* texts = json::Find(v, "texts");
  const json::Value* switches = json::Find(v, "switches");
  const json::Value* mode = json::Find(v, "control_mode");
  const json::Value* pini = json::Find(v, "pini");
  if (!texts || !switches || !mode || !pini)
    return Bad(error, "settings lack texts, switches, control_mode or pini");
  if (!texts->is_object()) return Bad(error, "settings texts are not an object");
  for (const auto& [key, value] : texts->items()) {
    // Only names that are present get checked; a known box left out is not refused by this loop.
    if (!known.texts.count(key)) return Bad(error, "settings name an unknown box \"" + key + "\"");
    if (!value.is_string()) return Bad(error, "the text of " + key + " is not a string");
  }
  if (!switches->is_object()) return Bad(error, "settings switches are not an object");
  for (const auto& [key, value] : switches->items()) {
    bool found = false;
    // Walks the enum up to kCount, so the accepted names follow the Switch values and no second
    // list has to be kept in step.
    for (int s = 0; s < static_cast<int>(Switch::kCount); ++s)
      found = found || key == Name(static_cast<Switch>(s));
    if (!found) return Bad(error, "settings name an unknown switch \"" + key + "\"");
    if (!value.is_boolean()) return Bad(error, "switch " + key + " is not true or false");
  }
  // Anything but a number becomes NAN, which equals none of the allowed values, so the test below
  // refuses it with the same message as 0.5 or 2.
  const double m = mode->is_number() ? json::Number(*mode) : NAN;
  // The mode box's items: 0 manual, 1 go-to-pose; -1 is the box with none chosen.
  if (!(m == -1 || m == 0 || m == 1))
    return Bad(error, "settings control_mode is not -1, 0 (manual) or 1 (go-to-pose)");
  // grid guards both loops: indexing starts only once the size is known to be 3, and the first
  // wrong row or cell ends the search.
  bool grid = pini->is_array() && pini->size() == 3;
  for (size_t r = 0; grid && r < 3; ++r) {
    const json::Value& row = (*pini)[r];
    grid = row.is_array() && row.size() == 3;
    for (size_t c = 0; grid && c < 3; ++c) grid = row[c].is_string();
  }
  if (!grid) return Bad(error, "settings pini is not 3 rows of 3 texts");
  // Comes last, when the field names and types it reads have been checked; its own result and
  // error go to the caller unchanged.
  return SettingsFromJson(v, out, error);
}

bool Decode(std::string_view text, Event* out, std::string* error) {
  json::Value v;
  std::string why;
  if (!json::Parse(text, &v, &why)) return Bad(error, "an event that is not JSON (" + why + ")");
  if (!v.is_object()) return Bad(error, "an event that is not a JSON object");
  const json::Value* name = json::Find(v, "event");
  if (!name || !name->is_string()) return Bad(error, "an event without a name");
  // A reference into v, not a copy, so v must stay in place for as long as event is used.
  const std::string& event = name->get_ref<const std::string&>();
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes)
    if (event == s.name) shape = &s;
  // The name is cut to 40 characters so that a damaged one cannot swell the message.
  if (!shape) return Bad(error, "an unknown event \"" + event.substr(0, 40) + "\"");
  const std::string what = "event " + event + ": ";
  // Exactly the fields the recorder writes for this event (json::Parse has refused a key
  // given twice).
  for (const auto& [key, value] : v.items()) {
    // The rows do not list "event" itself, so it is admitted here.
    bool known = key == "event";
    for (const char* f : shape->fields) known = known || key == f;
    for (const char* f : shape->optional) known = known || key == f;
    if (!known) return Bad(error, what + "an unknown field \"" + key + "\"");
  }
  // For example, a "log_to_file" event without its flag is refused with "event log_to_file: no
  // on".
  for (const char* f : shape->fields)
    if (!json::Find(v, f)) return Bad(error, what + "no " + f);

  Event e;
  e.kind = shape->kind;
  std::string reason;
  const auto fail = [&](const std::string& r) { return Bad(error, what + r); };
  // Testing for presence is enough from here on: the loops above have shown that required fields
  // exist and that no field foreign to this kind does, so no switch on the kind is needed.
  if (const json::Value* s = json::Find(v, "settings")) {
    if (!DecodeSettings(*s, &e.settings, &reason)) return fail(reason);
    e.has_settings = true;
  }
  if (json::Find(v, "simulation") && !ReadBool(v, "simulation", &e.simulation, &reason))
    return fail(reason);
  if (json::Find(v, "on") && !ReadBool(v, "on", &e.on, &reason)) return fail(reason);
  const std::pair<const char*, std::string*> texts[] = {
      {"reason", &e.reason}, {"message", &e.message}, {"status", &e.status}, {"cause", &e.cause}};
  for (const auto& [f, target] : texts) {
    const json::Value* t = json::Find(v, f);
    // An absent field keeps the default in Event, so a stop_motion without a reason reads as
    // "operator".
    if (!t) continue;
    if (!t->is_string()) return fail(std::string(f) + " is not a text");
    *target = t->get<std::string>();
  }
  if (e.kind == Kind::kRecordStart) {
    if (!ReadBool(v, "motion", &e.motion, &reason) ||
        !ReadBool(v, "log_to_file", &e.log_to_file, &reason))
      return fail(reason);
    // Find's result is used without a null test because both fields are required for this kind and
    // were found above.
    if (!json::Find(v, "state")->is_object()) return fail("state is not an object");
    if (!json::Find(v, "odometry")->is_object()) return fail("odometry is not an object");
    if (!CheckRecordStart(v, &reason)) return fail(reason);
    // Moved only after CheckRecordStart has read v; neither v nor event, which refers into it, may
    // be used afterwards.
    e.record_start = std::move(v);
  }
  *out = std::move(e);
  return true;
}

}  // namespace pellox::events
