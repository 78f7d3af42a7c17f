#pragma once
// What a new set-up starts from, taken from the settings table: the design-time and first-run
// texts of the boxes the core reads, the rules that apply them before config.ini is read, and
// the initial covariance grid when "Pini.ini" is missing.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"

namespace pellox {

struct BoxText {
  const char* box;   // the edit box's name in the window
  const char* text;  // the text it starts with
};

// The boxes with a first-run text: with them and the other design-time texts a simulated
// go-to-pose run from (0, 0, 0°) reaches the destination and stops.
const std::vector<BoxText>& FirstRunDefaults();

// Every edit box the core reads, with the text the window's form gives it at design time.
const std::map<std::string, std::string>& DesignTimeTexts();

// The check boxes added after set-ups were first stored: ticked on a first run, and
// unticked when a stored config.ini does not mention them (that set-up ran without them).
const std::vector<Switch>& NewSetupSwitches();

// The first-run rules, the window's and the tools' alike. Before config.ini is read, a new
// set-up (no config.ini) gives every box of the first-run set its first-run text; a stored
// one gives it only to the boxes whose design-time text is no number (the file's texts then
// go over them). `text(box)` is a box's text as it stands (nullopt: no such box), `set(box,
// first_run_text)` changes it.
void ApplyFirstRunTexts(bool new_setup,
                        const std::function<std::optional<std::string>(const char* box)>& text,
                        const std::function<void(const char* box, const char* text)>& set);
// The newer check boxes before config.ini is read: ticked for a new set-up, unticked for a
// stored one (that set-up ran without them, and goes on so unless the file says otherwise).
void ApplyNewSetupSwitches(bool new_setup, const std::function<void(Switch, bool)>& set);

// StringGrid_Pini when "Pini.ini" is missing: [row][column] of a 3x3 grid.
extern const char* const kFirstRunPini[3][3];

// Writes kFirstRunPini into the grid's nine non-fixed cells (sizing it to 3x3 first).
void FillFirstRunPini(GridAccess& grid);

}  // namespace pellox
