/*
 * Builds the settings of a run in layers: design-time texts with the first-run rules, the values
 * of config.ini, the cells of Pini.ini, then single overrides through Set. FromFiles fills a local
 * copy and hands it over only when both files were accepted, so a refusal leaves the caller's
 * object as it was. The settings table decides which keys are read and how each value is checked;
 * the loaders only put the accepted values in place.
 */
#include "settings/run_settings.h"

#include <cctype>
#include <filesystem>

#include "common/numtext.h"
#include "settings/first_run.h"
#include "settings/grid_text.h"
#include "settings/ini_text.h"

namespace pellox {

namespace settings {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts are needed because tolower is undefined for a negative char, which a byte above 127
  // can be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// UTF-16 units of UTF-8 text: one per character, two beyond the basic plane.
size_t Utf16Length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) add nothing: "º" is C2 BA and counts 1, while a four-byte
    // character starting with F0 counts 2.
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// An integer as the window reads a list's index: an optional sign and decimal digits.
std::optional<long> ToIndex(std::string_view text) {
  size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Empty text and a lone sign both leave i at the size and give no index.
  if (i == text.size() || text.size() > 11) return std::nullopt;
  long v = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    v = v * 10 + (text[k] - '0');
  }
  return text[0] == '-' ? -v : v;
}

}  // namespace

std::optional<std::string> StoredValueProblem(const Setting& row, std::string_view value) {
  const std::string quoted = "\"" + std::string(value.substr(0, 40)) + "\"";
  switch (row.kind) {
    case Kind::kCheck:
      if (EqualsIgnoringCase(value, "True") || EqualsIgnoringCase(value, "False"))
        return std::nullopt;
      return row.Key() + " is " + quoted + ", not True or False";
    case Kind::kChoice: {
      const std::optional<long> index = ToIndex(value);
      // For CB_ControlMode (-1 to 1) "-1" and "+1" pass; "2" is out of range and "1.0" is no
      // index.
      if (index && *index >= row.lo && *index <= row.hi) return std::nullopt;
      return row.Key() + " is " + quoted + ", not an item of " + row.caption + " (" +
             FloatToStr(row.lo) + " for none, 0 manual, 1 go-to-pose)";
    }
    case Kind::kNumber:
    case Kind::kText: {
      // Only the length is checked, for kNumber too: "abc" applies here and raises EConvertError
      // once ReadSettings converts it.
      const size_t length = Utf16Length(value);
      if (length <= kMaxTextLength) return std::nullopt;
      return row.Key() + " holds " + std::to_string(length) +
             " characters, more than its box can show (" + std::to_string(kMaxTextLength) +
             "); it is kept in the file and not shown";
    }
    case Kind::kPage:
    case Kind::kGeometry:
      break;
  }
  return std::nullopt;
}

}  // namespace settings

namespace {

// The design-time texts with the first-run rules applied.
std::map<std::string, std::string> StartTexts(bool new_setup) {
  std::map<std::string, std::string> texts = DesignTimeTexts();
  ApplyFirstRunTexts(
      new_setup,
      [&texts](const char* box) -> std::optional<std::string> {
        // An unknown box gives nullopt, so the rules can tell it from a box whose text is empty.
        const auto it = texts.find(box);
        if (it == texts.end()) return std::nullopt;
        return it->second;
      },
      [&texts](const char* box, const char* text) { texts[box] = text; });
  return texts;
}

// Reads config.ini as the window does: the stored rows the core reads, each value applied by
// the window's rules; the first value the window would not apply refuses the file.
bool ReadConfig(const std::string& path, RunSettings& s, std::string* error) {
  ini::IniText ini;
  if (!ini.Load(path, error)) return false;
  // Returns false so that a caller can refuse and leave in one statement.
  const auto refuse = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  // A line the window cannot read it names too, and goes on without it.
  if (!ini.Problems().empty()) return refuse(ini.Problems().front());
  // As the window: a stored file rules over the texts the first-run rules give.
  s.texts = StartTexts(/*new_setup=*/false);
  // s arrives holding the first-run set; texts and switches are set again as for an existing setup
  // before the file's values go on top.
  ApplyNewSetupSwitches(/*new_setup=*/false,
                        [&s](Switch sw, bool on) { s.switches[static_cast<size_t>(sw)] = on; });
  for (const settings::Setting& row : settings::Rows()) {
    // A bad value under a skipped row does not refuse the file.
    if (!row.stored || row.absent || !row.recorded) continue;
    const std::optional<std::string> v = ini.Value("Main", row.Key());
    if (!v) continue;
    if (const auto why = settings::StoredValueProblem(row, *v)) return refuse(*why);
    if (row.kind == settings::Kind::kChoice) {
      // The check above let through only an optional sign and digits within the row's range, so
      // stol finds a number it can return.
      s.control_mode = static_cast<int>(std::stol(*v));
    } else if (row.kind == settings::Kind::kCheck) {
      for (int i = 0; i < static_cast<int>(Switch::kCount); ++i)
        if (Name(static_cast<Switch>(i)) == std::string_view(row.name))
          s.switches[static_cast<size_t>(i)] = settings::EqualsIgnoringCase(*v, "True");
    } else {
      // Texts are kept under the box name, not the file's key: Ed_VMAX_Text in the file becomes
      // texts["Ed_VMAX"].
      s.texts[row.name] = *v;
    }
  }
  return true;
}

// Reads Pini.ini into the form's grid: the listed cells over the design-time ones.
bool ReadPini(const std::string& path, RunSettings& s, std::string* error) {
  std::string xml;
  if (ini::ReadSettingsFile(path, &xml, error) != ini::ReadStatus::kOk) return false;
  // Drops the first-run grid, so a cell the file does not list falls back to 0.1, 0.2, 0.3 in the
  // first row and to empty text in the others.
  s.pini = {};
  s.pini[0] = {"0.1", "0.2", "0.3"};
  std::string damage;
  for (const grid::Cell& c : grid::ReadCells(xml, &damage))
    if (c.column < 3 && c.row < 3) s.pini[c.row][c.column] = c.text;
  // The cells read before the damage are already in s; FromFiles discards them by not handing s
  // over.
  if (damage.empty()) return true;
  if (error) *error = "Grid file " + path + " is damaged at " + damage;
  return false;
}

}  // namespace

RunSettings RunSettings::FirstRun() {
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
  RunSettings s = FirstRun();
  std::error_code ec;
  if (!config_path.empty() && std::filesystem::exists(config_path, ec) &&
      !ReadConfig(config_path, s, error))
    return false;
  if (!pini_path.empty() && std::filesystem::exists(pini_path, ec) &&
      !ReadPini(pini_path, s, error))
    return false;
  *out = std::move(s);
  return true;
}

bool RunSettings::Set(const std::string& name, const std::string& value, std::string* error) {
  // The value goes in unchecked, and only for a box already present: on a default-constructed
  // RunSettings the map is empty and no box name is accepted.
  if (texts.count(name)) {
    texts[name] = value;
    return true;
  }
  if (name == "CB_ControlMode") {
    // The window's mode box has two items: manual (0) and go-to-pose (1).
    double index = 0;
    // Parsed as a number, so "1.0" is accepted here though config.ini refuses it, and -1 is
    // refused though config.ini may hold it.
    if (!TryStrToFloat(value, index) || (index != 0 && index != 1)) {
      if (error)
        *error = "CB_ControlMode takes 0 (manual) or 1 (go-to-pose), not \"" + value + "\"";
      return false;
    }
    control_mode = static_cast<int>(index);
    return true;
  }
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
    if (name != Name(static_cast<Switch>(i))) continue;
    // Only these spellings count: "TRUE" is refused here, while config.ini takes any case.
    if (value == "1" || value == "True" || value == "true") {
      switches[static_cast<size_t>(i)] = true;
    } else if (value == "0" || value == "False" || value == "false") {
      switches[static_cast<size_t>(i)] = false;
    } else {
      if (error) *error = name + " takes 1 or 0 (True or False), not \"" + value + "\"";
      return false;
    }
    return true;
  }
  if (error)
    *error = "unknown setting \"" + name + "\" (an edit box, a check box or CB_ControlMode)";
  return false;
}

const std::string& RunSettings::Text(const std::string& box) const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string kEmpty;
  const auto it = texts.find(box);
  return it == texts.end() ? kEmpty : it->second;
}

}  // namespace pellox
