/*
 * Builds the settings of a headless run from defaults, an ini file, a grid file and single
 * overrides, and turns them into JSON and back. FromFiles starts from FirstRun, so a missing file
 * leaves the first-run part standing; a config file that exists resets texts and switches by the
 * stored-set-up rules before its own entries go over them. Set changes one entry in place.
 * FromFiles and FromJson fill a local copy and move it out at the end, so a refusal leaves the
 * caller's object as it was.
 */
#include "record/run_settings.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "common/ini_text.h"
#include "common/numtext.h"
#include "control/first_run_defaults.h"

namespace pellox {

namespace {

// A settings file with the window's limits (a regular file of at most a megabyte).
bool ReadSettingsFile(const std::string& path, std::string* out, std::string* error) {
  // Folds the read status into a bool: any status but kOk counts as failure.
  return ini::ReadSettingsFile(path, out, error) == ini::ReadStatus::kOk;
}

// The casts to unsigned char matter because tolower is undefined for negative char values.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  // Both strings must end together: "Tru" against "True" leaves the loop at i = 3 with 'e' still
  // to come, so it is no match.
  return i == a.size() && b[i] == '\0';
}

// Takes these exact spellings, so "TRUE" is refused. On false, *out is left untouched.
bool ParseBool(const std::string& v, bool* out) {
  if (v == "1" || v == "True" || v == "true") {
    *out = true;
    return true;
  }
  if (v == "0" || v == "False" || v == "false") {
    *out = false;
    return true;
  }
  return false;
}

// Entities of attribute values: the five named ones and numeric references.
bool DecodeEntities(std::string_view in, std::string* out) {
  // Copies plain characters and replaces each reference. In "a&amp;b" the '&' is at 1 and the ';'
  // at 5, so the name is the 3 characters from 2, and the scan goes on at 'b'.
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') {
      *out += in[i];
      continue;
    }
    const size_t semi = in.find(';', i);
    // A bare '&' with no ';' after it makes the whole value bad.
    if (semi == std::string_view::npos) return false;
    const std::string_view name = in.substr(i + 1, semi - i - 1);
    if (name == "amp")
      *out += '&';
    else if (name == "lt")
      *out += '<';
    else if (name == "gt")
      *out += '>';
    else if (name == "quot")
      *out += '"';
    else if (name == "apos")
      *out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      unsigned long cp = 0;
      try {
        // "&#x41;" and "&#65;" both give 65, the letter A. stoul throws when there are no digits
        // or the number is too large, and the catch turns that into a refusal; a capital 'X' ends
        // there too, since it is read as decimal.
        cp = name[1] == 'x' ? std::stoul(std::string(name.substr(2)), nullptr, 16)
                            : std::stoul(std::string(name.substr(1)), nullptr, 10);
      } catch (...) {
        return false;
      }
      // Writes the code point as UTF-8 in one to four bytes, six bits to a continuation byte: 0xB0
      // becomes 0xC2 0xB0.
      if (cp < 0x80) {
        *out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        *out += static_cast<char>(0xF0 | (cp >> 18));
        *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    } else {
      return false;
    }
    // Jumps to the ';', which the loop's ++i then steps over.
    i = semi;
  }
  return true;
}

}  // namespace

// A text scan for the cell tags, not an XML parser. On damage it sets the error and returns the
// cells gathered so far; on success the error string is not touched, so a caller must pass it in
// empty to tell the two apart.
std::vector<GridCellText> ReadGridCells(const std::string& xml, std::string* error) {
  std::vector<GridCellText> cells;
  size_t pos = 0;
  while ((pos = xml.find("<cell", pos)) != std::string::npos) {
    size_t p = pos + 5;
    // A digit must follow "<cell", which keeps the enclosing <cells> element from being taken for
    // a cell.
    if (p >= xml.size() || xml[p] < '0' || xml[p] > '9') {  // <cells ...>
      pos = p;
      continue;
    }
    const size_t end = xml.find('>', p);
    if (end == std::string::npos) {
      if (error) *error = "Grid file is damaged: a cell element does not end";
      return cells;
    }
    std::map<std::string, std::string> attrs;
    size_t a = p;
    while (a < end) {
      // No '=' before the tag's end means there are no more attributes.
      const size_t eq = xml.find('=', a);
      if (eq == std::string::npos || eq > end) break;
      size_t k0 = a;
      // Digits are skipped along with blanks because the scan starts inside the tag name: for
      // <cell1 column="0"> it begins at the '1', and the key comes out as "column".
      while (k0 < eq && (xml[k0] == ' ' || (xml[k0] >= '0' && xml[k0] <= '9') || xml[k0] == '\t' ||
                         xml[k0] == '\n' || xml[k0] == '\r'))
        ++k0;
      std::string key = xml.substr(k0, eq - k0);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      const size_t q = xml.find_first_of("\"'", eq);
      if (q == std::string::npos || q > end) break;
      // The value ends at the same kind of quote that opened it, so the other kind may stand
      // inside.
      const size_t q2 = xml.find(xml[q], q + 1);
      if (q2 == std::string::npos) {
        if (error) *error = "Grid file is damaged: an attribute does not end";
        return cells;
      }
      std::string value;
      if (!DecodeEntities(std::string_view(xml).substr(q + 1, q2 - q - 1), &value)) {
        if (error) *error = "Grid file is damaged: a bad character reference";
        return cells;
      }
      // A repeated attribute overwrites the earlier one.
      attrs[key] = value;
      a = q2 + 1;
    }
    GridCellText cell;
    double c = 0, r = 0;
    // A cell whose column or row does not read as a number is dropped without an error. A missing
    // text attribute gives an empty text.
    if (TryStrToFloat(attrs["column"], c) && TryStrToFloat(attrs["row"], r)) {
      cell.column = json::ClampToInt32(c);
      cell.row = json::ClampToInt32(r);
      cell.text = attrs["text"];
      cells.push_back(cell);
    }
    pos = end;
  }
  return cells;
}

void ApplyFirstRunTexts(bool new_setup,
                        const std::function<std::optional<std::string>(const char* box)>& text,
                        const std::function<void(const char* box, const char* text)>& set) {
  // Boxes for which text() gives nullopt are passed over, so set() is called just for boxes that
  // exist.
  for (const BoxText& d : FirstRunDefaults()) {
    const std::optional<std::string> now = text(d.box);
    if (!now) continue;
    double unused = 0;
    // In a stored set-up a box that already holds a number keeps it.
    if (!new_setup && TryStrToFloat(*now, unused)) continue;
    set(d.box, d.text);
  }
}

void ApplyNewSetupSwitches(bool new_setup, const std::function<void(Switch, bool)>& set) {
  for (Switch sw : kNewSetupSwitches) set(sw, new_setup);
}

namespace {

// The design-time texts with the first-run rules applied.
std::map<std::string, std::string> StartTexts(bool new_setup) {
  // Both callbacks work on this one map: the rules read a box's design-time text from it and write
  // the first-run text back. No box is added, because set follows a successful lookup.
  std::map<std::string, std::string> texts = DesignTimeTexts();
  ApplyFirstRunTexts(
      new_setup,
      [&texts](const char* box) -> std::optional<std::string> {
        const auto it = texts.find(box);
        if (it == texts.end()) return std::nullopt;
        return it->second;
      },
      [&texts](const char* box, const char* text) { texts[box] = text; });
  return texts;
}

}  // namespace

RunSettings RunSettings::FirstRun() {
  // Switches outside kNewSetupSwitches stay false and the control mode stays 0, from the member
  // initialisers.
  RunSettings s;
  s.texts = StartTexts(/*new_setup=*/true);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) s.pini[r][c] = kFirstRunPini[r][c];
  ApplyNewSetupSwitches(/*new_setup=*/true,
                        [&s](Switch sw, bool on) { s.switches[static_cast<size_t>(sw)] = on; });
  return s;
}

bool RunSettings::FromFiles(const std::string& config_path, const std::string& pini_path,
                            RunSettings* out, std::string* error) {
  // What the two files do not replace below stays at its first-run value.
  RunSettings s = FirstRun();
  std::error_code ec;
  // The error_code overload is used so that a failing lookup does not throw.
  if (!config_path.empty() && std::filesystem::exists(config_path, ec)) {
    std::string data;
    if (!ReadSettingsFile(config_path, &data, error)) return false;
    ini::IniText ini;
    ini.Parse(data);
    // A file the window would start with only after a warning is no file to run a batch
    // on: a line it cannot read, a check box that is neither ticked nor not, a mode that the
    // mode box does not have.
    const auto refuse = [&](const std::string& why) {
      if (error) *error = config_path + ": " + why;
      return false;
    };
    // Only the first problem is reported.
    if (!ini.Problems().empty()) return refuse(ini.Problems().front());
    // As the window: a stored file rules over the texts the first-run rules give.
    s.texts = StartTexts(/*new_setup=*/false);
    // The lookup goes from the known boxes to the file, so entries for other boxes are ignored,
    // and a box the file lacks keeps its starting text.
    for (auto& [box, text] : s.texts)
      if (auto v = ini.Value("Main", box + "_Text")) text = *v;
    // Must come before the file's check boxes are read, or it would undo them. From here all
    // switches are off, so one the file does not list stays off.
    ApplyNewSetupSwitches(/*new_setup=*/false,
                          [&s](Switch sw, bool on) { s.switches[static_cast<size_t>(sw)] = on; });
    for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
      // Check boxes the window stores, as it stores them ("True"/"False").
      const std::string key = std::string(Name(static_cast<Switch>(i))) + "_Checked";
      const auto v = ini.Value("Main", key);
      if (!v) continue;
      if (EqualsIgnoringCase(*v, "True"))
        s.switches[static_cast<size_t>(i)] = true;
      else if (EqualsIgnoringCase(*v, "False"))
        s.switches[static_cast<size_t>(i)] = false;
      else
        return refuse(key + " is \"" + v->substr(0, 40) + "\", not True or False");
    }
    if (auto v = ini.Value("Main", "CB_ControlMode_ItemIndex")) {
      // The mode box's items: 0 manual, 1 go-to-pose; -1 is the box with none chosen.
      double index = 0;
      // Comparing with the whole values refuses fractions such as 0.5 and makes the cast below
      // exact.
      if (!TryStrToFloat(*v, index) || (index != -1 && index != 0 && index != 1))
        return refuse("CB_ControlMode_ItemIndex is \"" + v->substr(0, 40) +
                      "\", not 0 (manual) or 1 (go-to-pose)");
      s.control_mode = static_cast<int>(index);
    }
  }
  if (!pini_path.empty() && std::filesystem::exists(pini_path, ec)) {
    std::string xml;
    if (!ReadSettingsFile(pini_path, &xml, error)) return false;
    // Loaded into the form's grid: the listed cells over the design-time ones.
    s.pini = {};
    s.pini[0] = {"0.1", "0.2", "0.3"};
    std::string damage;
    const std::vector<GridCellText> cells = ReadGridCells(xml, &damage);
    const size_t first = xml.find_first_not_of(" \t\r\n"), last = xml.find_last_not_of(" \t\r\n");
    // The npos test has to come first: in an empty or blank file there is no character to index.
    if (damage.empty() && (first == std::string::npos || xml[first] != '<' || xml[last] != '>'))
      damage = "not a grid file (no XML)";
    // Cells outside the 3 by 3 grid are ignored, and a later duplicate wins. The indices swap
    // places: column 2, row 0 lands in pini[0][2].
    for (const GridCellText& c : cells)
      if (c.column >= 0 && c.column < 3 && c.row >= 0 && c.row < 3)
        s.pini[c.row][c.column] = c.text;
    // Cells read before the damage went into the local copy, which is discarded here.
    if (!damage.empty()) {
      if (error) *error = pini_path + ": " + damage;
      return false;
    }
  }
  *out = std::move(s);
  return true;
}

// Tries the edit boxes first, then the mode box, then the switches. A box text is stored without a
// check of its content; a refused name or value changes nothing.
bool RunSettings::Set(const std::string& name, const std::string& value, std::string* error) {
  if (texts.count(name)) {
    texts[name] = value;
    return true;
  }
  if (name == "CB_ControlMode") {
    // The window's mode box has two items: manual (0) and go-to-pose (1).
    double index = 0;
    // Stricter than the config file, where -1 is accepted as well.
    if (!TryStrToFloat(value, index) || (index != 0 && index != 1)) {
      if (error)
        *error = "CB_ControlMode takes 0 (manual) or 1 (go-to-pose), not \"" + value + "\"";
      return false;
    }
    control_mode = static_cast<int>(index);
    return true;
  }
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
    if (name == Name(static_cast<Switch>(i))) {
      bool on = false;
      if (!ParseBool(value, &on)) {
        if (error) *error = name + " takes 1 or 0 (True or False), not \"" + value + "\"";
        return false;
      }
      switches[static_cast<size_t>(i)] = on;
      return true;
    }
  }
  if (error)
    *error = "unknown setting \"" + name + "\" (an edit box, a check box or CB_ControlMode)";
  return false;
}

const std::string& RunSettings::Text(const std::string& box) const {
  // The result is a reference, so an unknown box needs an empty string that outlives the call.
  static const std::string kEmpty;
  const auto it = texts.find(box);
  return it == texts.end() ? kEmpty : it->second;
}

// Switches are keyed by name rather than by position, so reading them back does not depend on the
// enum's order.
json::Value RunSettings::ToJson() const {
  json::Value t = json::Value::object(), sw = json::Value::object(), grid = json::Value::array();
  for (const auto& [box, text] : texts) t[box] = text;
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i)
    sw[Name(static_cast<Switch>(i))] = switches[static_cast<size_t>(i)];
  for (const auto& row : pini) grid.push_back(row);
  return {{"texts", std::move(t)},
          {"switches", std::move(sw)},
          {"control_mode", control_mode},
          {"pini", std::move(grid)}};
}

bool RunSettings::FromJson(const json::Value& v, RunSettings* out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!v.is_object()) return fail("settings are not an object");
  RunSettings s;
  // Starts from the plain design-time texts, without the first-run rules; switches, mode and grid
  // start as false, 0 and empty texts.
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
    // Checks all entries, also those no switch is named after, so that get<bool>() below cannot
    // meet another type.
    for (const auto& [name, on] : sw->items())
      if (!on.is_boolean())
        return fail("settings: switch " + name.substr(0, 40) + " is not true or false");
    for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
      const json::Value* on = json::Find(*sw, Name(static_cast<Switch>(i)));
      // Once a "switches" object is there, a switch missing from it reads as off.
      s.switches[static_cast<size_t>(i)] = on && on->get<bool>();
    }
  }
  if (const json::Value* m = json::Find(v, "control_mode")) {
    // Anything but a number becomes -1 and so fails the range test, which is written negated so
    // that a NaN fails too.
    const double index = m->is_number() ? json::Number(*m) : -1;
    if (!(index >= 0 && index <= 1e6)) return fail("settings with a control mode that is no index");
    s.control_mode = json::ClampToInt32(index);
  }
  if (const json::Value* p = json::Find(v, "pini")) {
    if (!p->is_array()) return fail("settings with a grid that is not a list");
    // Rows and cells past the third are still checked for type but not stored; a shorter grid
    // leaves the remaining cells empty.
    for (size_t r = 0; r < p->size(); ++r) {
      const json::Value& row = (*p)[r];
      if (!row.is_array()) return fail("settings with a grid row that is not a list");
      for (size_t c = 0; c < row.size(); ++c) {
        if (!row[c].is_string()) return fail("settings with a grid cell that is no text");
        if (r < 3 && c < 3) s.pini[r][c] = row[c].get<std::string>();
      }
    }
  }
  *out = std::move(s);
  return true;
}

}  // namespace pellox
