#pragma once
// The operator's settings of one headless run, as the window would hold them: the texts of
// the boxes the core reads, the check boxes, the control mode and the initial covariance
// grid. Built from the design-time texts, then "config.ini" (or the first-run set when there
// is none) and "Pini.ini", then the command line's overrides.
// Limits: only the boxes and switches the core reads; window geometry and ports are ignored.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "record/json.h"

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
  // (a missing file gives the first-run grid). False with `error` on a file that exists
  // and cannot be read.
  static bool FromFiles(const std::string& config_path, const std::string& pini_path,
                        RunSettings* out, std::string* error);

  // "NAME=VALUE" for an edit box, a check box (1/0, True/False) or CB_ControlMode; false
  // with `error` for a name the core does not read or a bad value.
  bool Set(const std::string& name, const std::string& value, std::string* error);

  const std::string& Text(const std::string& box) const;  // "" for an unknown box

  // {"texts": {...}, "switches": {...}, "control_mode": n, "pini": [[...], ...]}
  json::Value ToJson() const;
  // Reads what ToJson wrote; names it does not know are skipped, missing ones keep the
  // design-time texts. False with `error` when the value is not such an object.
  static bool FromJson(const json::Value& v, RunSettings* out, std::string* error);
};

// The first-run rules, the window's and the tools' alike. Before config.ini is read, a new
// set-up (no config.ini) gives every box of the first-run set its first-run text; a stored
// one gives it only to the boxes whose design-time text is no number (the file's texts then
// go over them). `text(box)` is a box's text as it stands (nullopt: no such box), `set(box,
// first_run_text)` changes it.
void ApplyFirstRunTexts(bool new_setup,
                        const std::function<std::optional<std::string>(const char* box)>& text,
                        const std::function<void(const char* box, const char* text)>& set);
// The check boxes added after set-ups were first stored (kNewSetupSwitches: motion
// compensation and the newer ones) before config.ini is read: ticked for a new set-up,
// unticked for a stored one (that set-up ran without them, and goes on so unless the file
// says otherwise). `set(switch, on)` sets one.
void ApplyNewSetupSwitches(bool new_setup, const std::function<void(Switch, bool)>& set);

// The cells listed in a grid file ("Pini.ini"): (column, row, text) of every <cellN>
// element, attributes decoded. Damage stops the reading; what was read before stays.
struct GridCellText {
  int column = 0;
  int row = 0;
  std::string text;
};
std::vector<GridCellText> ReadGridCells(const std::string& xml, std::string* error = nullptr);

}  // namespace pellox
