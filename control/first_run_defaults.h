#pragma once
// Numbers for the boxes whose design-time text is not a number, used on a first run when
// no "config.ini" exists, and a default initial covariance for StringGrid_Pini.
#include <map>
#include <string>
#include <vector>

#include "common/console.h"

namespace pellox {

struct BoxText {
  const char* box;   // the edit box's name in the window
  const char* text;  // the text it starts with
};

// Rows 9..28 of the parameter table (Ed_MAX_ETF .. Ed_ThetaDest), the manual profile
// boxes and Edit_OffsetAng. With the other design-time texts a simulated go-to-pose run
// from (0, 0, 0°) reaches the destination and stops.
const std::vector<BoxText>& FirstRunDefaults();

// Every edit box the core reads, with the text the window's form gives it at design time.
const std::map<std::string, std::string>& DesignTimeTexts();

// Check boxes added after set-ups were first stored: ticked on a first run, and unticked
// when a stored config.ini does not mention them (that set-up ran without them).
inline constexpr Switch kNewSetupSwitches[] = {Switch::CB_MotionComp, Switch::CB_OdoModel,
                                               Switch::CB_GateByCov, Switch::CB_LostRecovery};

// StringGrid_Pini when "Pini.ini" is missing: [row][column] of a 3x3 grid.
extern const char* const kFirstRunPini[3][3];

// Writes kFirstRunPini into the grid's nine non-fixed cells (sizing it to 3x3 first).
void FillFirstRunPini(GridAccess& grid);

}  // namespace pellox
