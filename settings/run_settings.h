#pragma once
// The operator's settings of one headless run, as the window would hold them: the texts of
// the boxes the core reads, the check boxes, the control mode and the initial covariance
// grid. Built from the design-time texts, then "config.ini" (or the first-run set when there
// is none) and "Pini.ini", then the command line's overrides; every value read with the
// window's rules, from the settings table.
// Limits: only the boxes and switches the core reads; window geometry and ports are ignored.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/console.h"
#include "settings/settings_table.h"

namespace pellox {

struct RunSettings {
  std::map<std::string, std::string> texts;  // edit box name -> text
  std::array<bool, static_cast<size_t>(Switch::kCount)> switches{};
  int control_mode = 0;                              // CB_ControlMode: 0 manual, else go-to-pose
  std::array<std::array<std::string, 3>, 3> pini{};  // [row][column] of StringGrid_Pini

  // The window on a first run: design-time texts with the first-run set, first-run grid.
  static RunSettings FirstRun();

  // Texts as the window holds them after reading `config_path` (section "Main") over the
  // design-time texts; the first-run set when the file does not exist. Then `pini_path`
  // (a missing file gives the first-run grid). False with `error` on a file that exists and
  // cannot be read, or holds what the window would not apply (it says the same and goes on).
  static bool FromFiles(const std::string& config_path, const std::string& pini_path,
                        RunSettings* out, std::string* error);

  // "NAME=VALUE" for an edit box, a check box (1/0, True/False) or CB_ControlMode; false
  // with `error` for a name the core does not read or a bad value.
  bool Set(const std::string& name, const std::string& value, std::string* error);

  const std::string& Text(const std::string& box) const;  // "" for an unknown box
};

namespace settings {

// The longest text an edit box holds, in UTF-16 units as the window counts them.
inline constexpr size_t kMaxTextLength = 32767;

// Why a value stored under `row`'s key (blanks trimmed, quotes removed) cannot be applied, as
// the window and the tools both say it: a check box that is neither "True" nor "False"
// (any case), a list index outside the list, a text longer than its box holds. nullopt when
// it applies.
std::optional<std::string> StoredValueProblem(const Setting& row, std::string_view value);

}  // namespace settings

}  // namespace pellox
