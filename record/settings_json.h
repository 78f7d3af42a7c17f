#pragma once
// The operator's settings as a recording holds them: {"texts": {...}, "switches": {...},
// "control_mode": n, "pini": [[...], ...]}.
#include <string>

#include "record/json.h"
#include "settings/run_settings.h"

namespace pellox {

json::Value SettingsToJson(const RunSettings& s);

// Reads what SettingsToJson wrote; names it does not know are skipped, missing ones keep the
// design-time texts. False with `error` when the value is not such an object.
bool SettingsFromJson(const json::Value& v, RunSettings* out, std::string* error);

}  // namespace pellox
