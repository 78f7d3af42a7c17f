#include "record/events.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "common/console.h"
#include "record/recorder.h"

namespace pellox::events {

namespace {

using Type = json::Value::Type;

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
};

bool ReadBool(const json::Value& v, const char* field, bool* out, std::string* error) {
  const json::Value* b = v.Find(field);
  if (!b || b->type != Type::Bool) return Bad(error, std::string(field) + " is not true or false");
  *out = b->boolean;
  return true;
}

}  // namespace

const char* Name(Kind kind) {
  for (const Shape& s : kShapes)
    if (s.kind == kind) return s.name;
  return "";
}

bool DecodeSettings(const json::Value& v, RunSettings* out, std::string* error) {
  if (v.type != Type::Object) return Bad(error, "settings are not an object");
  const RunSettings known = RunSettings::FirstRun();
  for (size_t i = 0; i < v.object.size(); ++i) {
    const std::string& key = v.object[i].key;
    if (key != "texts" && key != "switches" && key != "control_mode" && key != "pini")
      return Bad(error, "settings have an unknown field \"" + key + "\"");
    for (size_t k = 0; k < i; ++k)
      if (v.object[k].key == key) return Bad(error, "settings have \"" + key + "\" twice");
  }
  const json::Value* texts = v.Find("texts");
  const json::Value* switches = v.Find("switches");
  const json::Value* mode = v.Find("control_mode");
  const json::Value* pini = v.Find("pini");
  if (!texts || !switches || !mode || !pini)
    return Bad(error, "settings lack texts, switches, control_mode or pini");
  if (texts->type != Type::Object) return Bad(error, "settings texts are not an object");
  for (size_t i = 0; i < texts->object.size(); ++i) {
    const json::Member& m = texts->object[i];
    if (!known.texts.count(m.key))
      return Bad(error, "settings name an unknown box \"" + m.key + "\"");
    if (m.value.type != Type::String)
      return Bad(error, "the text of " + m.key + " is not a string");
    for (size_t k = 0; k < i; ++k)
      if (texts->object[k].key == m.key) return Bad(error, "settings give " + m.key + " twice");
  }
  if (switches->type != Type::Object) return Bad(error, "settings switches are not an object");
  for (size_t i = 0; i < switches->object.size(); ++i) {
    const json::Member& m = switches->object[i];
    bool found = false;
    for (int s = 0; s < static_cast<int>(Switch::kCount); ++s)
      found = found || m.key == Name(static_cast<Switch>(s));
    if (!found) return Bad(error, "settings name an unknown switch \"" + m.key + "\"");
    if (m.value.type != Type::Bool) return Bad(error, "switch " + m.key + " is not true or false");
    for (size_t k = 0; k < i; ++k)
      if (switches->object[k].key == m.key) return Bad(error, "settings give " + m.key + " twice");
  }
  if (mode->type != Type::Number || !std::isfinite(mode->number) ||
      mode->number != std::trunc(mode->number) || mode->number < INT32_MIN ||
      mode->number > INT32_MAX)
    return Bad(error, "settings control_mode is not an integer");
  bool grid = pini->type == Type::Array && pini->array.size() == 3;
  for (size_t r = 0; grid && r < 3; ++r) {
    const json::Value& row = pini->array[r];
    grid = row.type == Type::Array && row.array.size() == 3;
    for (size_t c = 0; grid && c < 3; ++c) grid = row.array[c].type == Type::String;
  }
  if (!grid) return Bad(error, "settings pini is not 3 rows of 3 texts");
  return RunSettings::FromJson(v, out, error);
}

bool Decode(std::string_view text, Event* out, std::string* error) {
  json::Value v;
  std::string why;
  if (!json::Parse(text, &v, &why)) return Bad(error, "an event that is not JSON (" + why + ")");
  if (v.type != Type::Object) return Bad(error, "an event that is not a JSON object");
  const json::Value* name = v.Find("event");
  if (!name || name->type != Type::String) return Bad(error, "an event without a name");
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes)
    if (name->string == s.name) shape = &s;
  if (!shape) return Bad(error, "an unknown event \"" + name->string + "\"");
  const std::string what = "event " + name->string + ": ";
  // Exactly the fields the recorder writes for this event, each once.
  for (size_t i = 0; i < v.object.size(); ++i) {
    const std::string& key = v.object[i].key;
    bool known = key == "event";
    for (const char* f : shape->fields) known = known || key == f;
    for (const char* f : shape->optional) known = known || key == f;
    if (!known) return Bad(error, what + "an unknown field \"" + key + "\"");
    for (size_t k = 0; k < i; ++k)
      if (v.object[k].key == key) return Bad(error, what + "\"" + key + "\" twice");
  }
  for (const char* f : shape->fields)
    if (!v.Find(f)) return Bad(error, what + "no " + f);

  Event e;
  e.kind = shape->kind;
  std::string reason;
  const auto fail = [&](const std::string& r) { return Bad(error, what + r); };
  if (const json::Value* s = v.Find("settings")) {
    if (!DecodeSettings(*s, &e.settings, &reason)) return fail(reason);
    e.has_settings = true;
  }
  if (v.Find("simulation") && !ReadBool(v, "simulation", &e.simulation, &reason))
    return fail(reason);
  if (v.Find("on") && !ReadBool(v, "on", &e.on, &reason)) return fail(reason);
  for (const char* f : {"reason", "message"}) {
    const json::Value* t = v.Find(f);
    if (!t) continue;
    if (t->type != Type::String) return fail(std::string(f) + " is not a text");
    (f[0] == 'r' ? e.reason : e.message) = t->string;
  }
  if (e.kind == Kind::kRecordStart) {
    if (!ReadBool(v, "motion", &e.motion, &reason) ||
        !ReadBool(v, "log_to_file", &e.log_to_file, &reason))
      return fail(reason);
    const json::Value* state = v.Find("state");
    const json::Value* odometry = v.Find("odometry");
    if (state->type != Type::Object) return fail("state is not an object");
    if (odometry->type != Type::Object) return fail("odometry is not an object");
    if (!CheckRecordStart(v, &reason)) return fail(reason);
    e.record_start = std::move(v);
  }
  *out = std::move(e);
  return true;
}

}  // namespace pellox::events
