/*
 * Decodes one event's JSON text into a RecordedEvent, or refuses it with a reason. The name picks
 * a row of the kind table, the row tells whether settings must be present, and a switch then
 * checks the fields that kind needs. Everything is gathered in a local event that is moved out at
 * the end, so a refused text leaves the caller's event as it was.
 */
#include "session/recorded_event.h"

namespace pellox {

namespace {

struct KindName {
  RecordedEvent::Kind kind;
  const char* name;
  bool settings;  // carries the operator's settings
};
// Rows are found by name, so their order is free; a kind without a row is refused as unknown.
constexpr KindName kKinds[] = {
    {RecordedEvent::kRecordStart, "record_start", true},
    {RecordedEvent::kStartMotion, "start_motion", true},
    {RecordedEvent::kStopMotion, "stop_motion", false},
    {RecordedEvent::kReset, "reset", true},
    {RecordedEvent::kLidarParams, "lidar_params", true},
    {RecordedEvent::kSwitches, "switches", true},
    {RecordedEvent::kLogToFile, "log_to_file", false},
    {RecordedEvent::kOpenMotors, "open_motors", false},
    {RecordedEvent::kResetOdo, "reset_odo", false},
    {RecordedEvent::kRecordStop, "record_stop", false},
};

// Returns false so that a check can report and leave in one statement; a null `why` drops the
// text.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Strict about type: 1 or "true" is refused like a missing key, and `out` then keeps its value.
bool NeedBool(const json::Value& v, const char* key, bool* out, const std::string& event,
              std::string* why) {
  const json::Value* f = v.Find(key);
  if (!f || f->type != json::Value::Type::Bool)
    return Fail(why, "event \"" + event + "\" without a true or false \"" + key + "\"");
  *out = f->boolean;
  return true;
}

// Checks presence and type only; the value stays in the event's JSON.
bool NeedType(const json::Value& v, const char* key, json::Value::Type type,
              const std::string& event, std::string* why) {
  const json::Value* f = v.Find(key);
  if (!f || f->type != type)
    return Fail(why, "event \"" + event + "\" without its \"" + key + "\"");
  return true;
}

}  // namespace

bool DecodeEvent(const std::string& text, RecordedEvent* out, std::string* why) {
  RecordedEvent e;
  std::string error;
  if (!json::Parse(text, &e.json, &error)) return Fail(why, "event not readable: " + error);
  const json::Value* name = e.json.Find("event");
  if (!name || name->type != json::Value::Type::String) return Fail(why, "event without a name");
  const KindName* kind = nullptr;
  for (const KindName& k : kKinds)
    if (name->string == k.name) kind = &k;
  // At most 40 bytes of the unknown name are quoted, which bounds the message.
  if (!kind) return Fail(why, "unknown event \"" + name->string.substr(0, 40) + "\"");
  // Refers into e.json, so it must not be used after the move at the end.
  const std::string& event = name->string;
  e.kind = kind->kind;
  if (kind->settings) {
    const json::Value* s = e.json.Find("settings");
    if (!s) return Fail(why, "event \"" + event + "\" without its settings");
    if (!RunSettings::FromJson(*s, &e.settings, &error))
      return Fail(why, "event \"" + event + "\": " + error);
  }
  switch (e.kind) {
    case RecordedEvent::kRecordStart:
      if (!NeedBool(e.json, "motion", &e.motion, event, why) ||
          !NeedBool(e.json, "simulation", &e.simulation, event, why) ||
          !NeedBool(e.json, "log_to_file", &e.log_to_file, event, why) ||
          !NeedType(e.json, "state", json::Value::Type::Object, event, why) ||
          !NeedType(e.json, "odometry", json::Value::Type::Object, event, why) ||
          !NeedType(e.json, "noise", json::Value::Type::String, event, why))
        return false;
      break;
    case RecordedEvent::kStartMotion:
      if (!NeedBool(e.json, "simulation", &e.simulation, event, why)) return false;
      break;
    case RecordedEvent::kStopMotion: {
      if (!NeedBool(e.json, "simulation", &e.simulation, event, why)) return false;
      if (const json::Value* r = e.json.Find("reason")) {
        // A reason that is no string skips the lookup; otherwise the lookup sets ok, so "close"
        // passes and "closed" fails.
        bool ok = r->type == json::Value::Type::String;
        if (ok) e.reason = ReasonFromName(r->string, &ok);
        if (!ok) return Fail(why, "event \"stop_motion\" with an unknown reason");
      }
      if (const json::Value* m = e.json.Find("message")) {
        if (m->type != json::Value::Type::String)
          return Fail(why, "event \"stop_motion\" with a message that is no text");
        e.message = m->string;
      }
      break;
    }
    case RecordedEvent::kLogToFile:
      if (!NeedBool(e.json, "on", &e.on, event, why)) return false;
      break;
    // The other kinds need no field beyond the settings checked above, if they carry them.
    default:
      break;
  }
  *out = std::move(e);
  return true;
}

}  // namespace pellox
