/*
 * Converts RunSettings to a JSON object and back. Writing lists texts and switches by name, then
 * the mode and the grid by rows. Reading goes through the four parts in turn, skips a part that is
 * absent, and refuses one of the wrong shape; the result is built in a local copy and handed over
 * at the end, so a failure leaves *out unchanged.
 */
#include "record/settings_json.h"

#include <nlohmann/json.hpp>

#include "settings/first_run.h"

namespace pellox {

json::Value SettingsToJson(const RunSettings& s) {
  json::Value t = json::Value::object(), sw = json::Value::object(), grid = json::Value::array();
  for (const auto& [box, text] : s.texts) t[box] = text;
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i)
    sw[Name(static_cast<Switch>(i))] = s.switches[static_cast<size_t>(i)];
  for (const auto& row : s.pini) grid.push_back(row);
  return {{"texts", std::move(t)},
          {"switches", std::move(sw)},
          {"control_mode", s.control_mode},
          {"pini", std::move(grid)}};
}

bool SettingsFromJson(const json::Value& v, RunSettings* out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!v.is_object()) return fail("settings are not an object");
  RunSettings s;
  // Boxes the value does not mention keep these texts.
  s.texts = DesignTimeTexts();
  // Every part that is there must have the shape ToJson gives it: a damaged byte that turns
  // a text into a number or a flag into a text is damage, not a setting to guess.
  if (const json::Value* t = json::Find(v, "texts")) {
    if (!t->is_object()) return fail("settings with texts that are not an object");
    for (const auto& [box, text] : t->items()) {
      if (!text.is_string())
        return fail("settings: the text of " + box.substr(0, 40) + " is no text");
      s.texts[box] = text.get<std::string>();
    }
  }
  if (const json::Value* sw = json::Find(v, "switches")) {
    if (!sw->is_object()) return fail("settings with switches that are not an object");
    // The type check covers unknown names too and must precede the get<bool>() calls below.
    for (const auto& [name, on] : sw->items())
      if (!on.is_boolean())
        return fail("settings: switch " + name.substr(0, 40) + " is not true or false");
    for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
      const json::Value* on = json::Find(*sw, Name(static_cast<Switch>(i)));
      // A switch not listed is off.
      s.switches[static_cast<size_t>(i)] = on && on->get<bool>();
    }
  }
  if (const json::Value* m = json::Find(v, "control_mode")) {
    const double index = m->is_number() ? json::Number(*m) : -1;
    // The negated test also refuses NaN, and the -1 that stands for a value that is no number.
    if (!(index >= 0 && index <= 1e6)) return fail("settings with a control mode that is no index");
    s.control_mode = json::ClampToInt32(index);
  }
  if (const json::Value* p = json::Find(v, "pini")) {
    if (!p->is_array()) return fail("settings with a grid that is not a list");
    for (size_t r = 0; r < p->size(); ++r) {
      const json::Value& row = (*p)[r];
      if (!row.is_array()) return fail("settings with a grid row that is not a list");
      for (size_t c = 0; c < row.size(); ++c) {
        if (!row[c].is_string()) return fail("settings with a grid cell that is no text");
        // Entries beyond 3 by 3 must still be texts, but they are dropped.
        if (r < 3 && c < 3) s.pini[r][c] = row[c].get<std::string>();
      }
    }
  }
  *out = std::move(s);
  return true;
}

}  // namespace pellox
