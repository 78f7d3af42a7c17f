/*
 * Holds one row per window component: its texts, unit, range, conversion and the place in the
 * state its number goes to. Rows gives them in declaration order, Find gives one by name, and
 * ParameterRows and ResetRows give those with a positive place number, sorted by it. All of these
 * lead to the same static vector, so a pointer to a row can be kept and compared. Property and Key
 * derive the stored names from a row's kind and name. RangeRule tests a value against a row's
 * limits, and OutOfRange wraps the broken rule in a sentence for the operator.
 */
#include "settings/settings_table.h"

#include <algorithm>
#include <map>

#include "common/numtext.h"

namespace pellox::settings {

namespace {

// The rows below, shortened.
constexpr Kind kText = Kind::kText;
constexpr Kind kCheck = Kind::kCheck;
// A geometry row belongs to the form itself and not to a component on it, so its property has no
// dot and its key gets the form's name in front.
constexpr Kind kGeometry = Kind::kGeometry;
// ReadSettings multiplies such a value by kDegToRad: 15 in Ed_MAX_ETF is stored as about 0.262.
// The unit text alone converts nothing: Ed_ThetaDest is in degrees too but does not name this
// conversion.
constexpr Conversion kDeg = Conversion::kDegrees;
// The box holds a variance and the state its square root: 0.0001 in Edit_Qd is stored as 0.01 m,
// the design-time 0.1 as about 0.316 m. RefuseOutOfRange skips these rows, since the field no
// longer holds the typed number; a negative variance already fails in the root while it is being
// read. Their lower limit of 0 takes effect through NumberInRange.
constexpr Conversion kVar = Conversion::kVariance;

// In the order config.ini stores them: the window's original list, then what was added
// after it, then the rows that are not stored.
//
// First-run texts: one encoder tick is 4.1 cm; with a wheel distance of 0.188 m one tick of
// one wheel turns the robot by 12.5°, and a turn on the spot moves in steps of 25°. The angle
// windows are therefore wider than half such a step, or the machine could never settle. The
// three posts stand around the 1 m × 0.5 m drive, none on its path, each seen at 1.5-2.5 m.
// The noise is equal on both sides: the simulation disturbs its odometry with the beacon
// variances and its beacons with the odometry ones, so with equal figures the filter trusts
// each source exactly as much as the simulated robot deserves. 1 cm and 0.57° (variances
// 1e-4): over 1000 seeds of the simulated go-to-pose every run stopped within 0.13 m and 16°
// of the destination, the estimate 1.3 cm RMS off the truth (p95 1.8 cm). The design-time
// figures (0.1 m², 0.05 rad² against 1e-4, 1e-3) scatter simulated ranges by 0.32 m: 44 % of
// the runs then end more than 0.2 m or 20° away.
const std::vector<Setting>& Table() {
  // Built on first use: a table at namespace scope could be read before it is built.
  static const std::vector<Setting> kRows = {
      {.name = "Beacon1_X",
       .caption = "Nº 1",
       .unit = "m",
       .design = "0",
       .first_run = "-0.5",
       .read = 1,
       .beacon = 1,
       .recorded = true},
      {.name = "Beacon1_Y",
       .caption = "Nº 1 y",
       .unit = "m",
       .design = "0",
       .first_run = "1.5",
       .read = 2,
       .beacon = 1,
       .beacon_y = true,
       .recorded = true},
      {.name = "Beacon2_X",
       .caption = "Nº 2",
       .unit = "m",
       .design = "0",
       .first_run = "2.5",
       .read = 3,
       .beacon = 2,
       .recorded = true},
      {.name = "Beacon2_Y",
       .caption = "Nº 2 y",
       .unit = "m",
       .design = "0",
       .first_run = "1.5",
       .read = 4,
       .beacon = 2,
       .beacon_y = true,
       .recorded = true},
      {.name = "Beacon3_X",
       .caption = "Nº 3",
       .unit = "m",
       .design = "0",
       .first_run = "1",
       .read = 5,
       .beacon = 3,
       .recorded = true},
      {.name = "Beacon3_Y",
       .caption = "Nº 3 y",
       .unit = "m",
       .design = "0",
       .first_run = "-1.5",
       .read = 6,
       .beacon = 3,
       .beacon_y = true,
       .recorded = true},
      {.name = "CB_AutoOpen", .kind = kCheck, .caption = "Auto Open"},
      // Manual (0) or go-to-pose (1); -1 is the list with nothing chosen.
      {.name = "CB_ControlMode",
       .kind = Kind::kChoice,
       .caption = "Control mode",
       .lo = -1,
       .hi = 1,
       .recorded = true},
      {.name = "CBAutoOpen", .kind = kCheck, .absent = true},
      {.name = "CBHexView", .kind = kCheck, .caption = "Hex View", .recorded = true},
      {.name = "CBRawDebug", .kind = kCheck, .caption = "Raw Debug", .recorded = true},
      {.name = "CBShowPoints", .kind = kCheck, .caption = "Show Points"},
      {.name = "CBShowScan", .kind = kCheck, .caption = "Show Scan", .recorded = true},
      {.name = "CBShowXY", .kind = kCheck, .caption = "XY", .recorded = true},
      {.name = "Ed_DIST_DA",
       .caption = "Decelerate dist. (m)",
       .unit = "m",
       .design = "Ed_DIST_DA",
       .first_run = "0.3",
       .read = 11,
       .field = &TState::DIST_DA,
       .member = "DIST_DA",
       .recorded = true},  // room to ramp from 3 to 1 tick/cycle
      {.name = "Ed_DIST_NEWPOSE",
       .caption = "Dist. New Pose (m)",
       .unit = "m",
       .design = "Ed_DIST_NEWPOSE",
       .first_run = "0.4",
       .read = 15,
       .field = &TState::DIST_NEWPOSE,
       .member = "DIST_NEWPOSE",
       .recorded = true},
      {.name = "Ed_DVMAX",
       .caption = "Max. Lin. Acel. (t/c/c)",
       .unit = "ticks/cycle²",
       .design = "Ed_DVMAX",
       .first_run = "1",
       .lo = 0,
       .read = 23,
       .field = &TState::DVMAX,
       .member = "DVMAX",
       .recorded = true},
      {.name = "Ed_DWMAX",
       .caption = "Max. Ang. Acel. (r/c/c)",
       .unit = "rad/cycle²",
       .design = "Ed_DWMAX",
       .first_run = "0.2",
       .lo = 0,
       .read = 24,
       .field = &TState::DWMAX,
       .member = "DWMAX",
       .recorded = true},
      {.name = "Ed_GAIN_DA",
       .caption = "Gain Decelerate",
       .unit = "1/cycle",
       .design = "Ed_GAIN_DA",
       .first_run = "0.5",
       .read = 22,
       .field = &TState::GAIN_DA,
       .member = "GAIN_DA",
       .recorded = true},
      {.name = "Ed_GAIN_FWD",
       .caption = "Gain Forward",
       .unit = "1/cycle",
       .design = "Ed_GAIN_FWD",
       .first_run = "1",
       .read = 21,
       .field = &TState::GAIN_FWD,
       .member = "GAIN_FWD",
       .recorded = true},
      {.name = "Ed_HIST_ETF",
       .caption = "Hist. ang. Go For.(º)",
       .unit = "deg",
       .design = "Ed_HIST_ETF",
       .first_run = "10",
       .read = 10,
       .conversion = kDeg,
       .field = &TState::HIST_ETF,
       .member = "HIST_ETF",
       .recorded = true},  // drive up to 25°
      {.name = "Ed_MAX_DIST",
       .caption = "Max. dist. (m)",
       .unit = "m",
       .design = "0.95",
       .first_run = "3",
       .field = &TState::MAX_DIST,
       .member = "MAX_DIST",
       .recorded = true},  // the scanner reaches the first-run beacons
      {.name = "Ed_MAX_ETF",
       .caption = "Ang. Go Forward (º)",
       .unit = "deg",
       .design = "Ed_MAX_ETF",
       .first_run = "15",
       .read = 9,
       .conversion = kDeg,
       .field = &TState::MAX_ETF,
       .member = "MAX_ETF",
       .recorded = true},  // drive within 15°
      {.name = "Ed_MIN_DIST",
       .caption = "Min. dist. (m)",
       .unit = "m",
       .design = "0.04",
       .field = &TState::MIN_DIST,
       .member = "MIN_DIST",
       .recorded = true},
      {.name = "Ed_OmegaManual",
       .caption = "Vel Ag. Manual (rad/cycle)",
       .unit = "rad/cycle",
       .design = "",
       .first_run = "0",
       .recorded = true},
      {.name = "Ed_OmegaManual1",
       .caption = "Vel Ag. Manual, second stage",
       .unit = "rad/cycle",
       .design = "",
       .first_run = "0.25",
       .recorded = true},  // second stage: turn on the spot
      {.name = "Ed_Slippage",
       .caption = "Slippage",
       .unit = "%",
       .design = "10",
       .read = 36,
       .field = &TState::Slippage,
       .member = "Slippage",
       .recorded = true},
      {.name = "Ed_Tend_Slip",
       .caption = "Slippage ends",
       .unit = "s",
       .design = "1",
       .read = 34,
       .field = &TState::Tend_Slip,
       .member = "Tend_Slip",
       .recorded = true},
      {.name = "Ed_THETA_DA",
       .caption = "Decelerate ang. (º)",
       .unit = "deg",
       .design = "Ed_THETA_DA",
       .first_run = "30",
       .read = 12,
       .conversion = kDeg,
       .field = &TState::THETA_DA,
       .member = "THETA_DA",
       .recorded = true},
      {.name = "Ed_THETA_NEWPOSE",
       .caption = "Ang. New Pose (º)",
       .unit = "deg",
       .design = "Ed_THETA_NEWPOSE",
       .first_run = "35",
       .read = 16,
       .conversion = kDeg,
       .field = &TState::THETA_NEWPOSE,
       .member = "THETA_NEWPOSE",
       .recorded = true},
      {.name = "Ed_ThetaDest",
       .caption = "Theta (º)",
       .unit = "deg",
       .design = "",
       .first_run = "90",
       .read = 28,
       .field = &TState::ThetaDest,
       .member = "ThetaDest",
       .recorded = true},
      {.name = "Ed_TicksToMeters",
       .caption = "Meters/tick (m/t)",
       .unit = "m/tick",
       .design = "0.04105",
       .lo = 0,
       .lo_open = true,
       .read = 7,
       .field = &TState::ToMetres,
       .member = "ToMetres",
       .recorded = true},
      {.name = "Ed_Tini_Slip",
       .caption = "Slippage starts",
       .unit = "s",
       .design = "1",
       .read = 35,
       .field = &TState::Tini_Slip,
       .member = "Tini_Slip",
       .recorded = true},
      {.name = "Ed_TOL_FINDIST",
       .caption = "Max. dist. Error (m)",
       .unit = "m",
       .design = "Ed_TOL_FINDIST",
       .first_run = "0.07",
       .read = 13,
       .field = &TState::TOL_FINDIST,
       .member = "TOL_FINDIST",
       .recorded = true},  // a tick is 4.1 cm
      {.name = "Ed_TOL_FINTHETA",
       .caption = "Max. ang. Error (º)",
       .unit = "deg",
       .design = "Ed_TOL_FINTHETA",
       .first_run = "15",
       .read = 14,
       .conversion = kDeg,
       .field = &TState::TOL_FINTHETA,
       .member = "TOL_FINTHETA",
       .recorded = true},  // more than half a 25° spin step
      {.name = "Ed_VEL_ANG_DA",
       .caption = "Ang. Vel. Dec.(r/c)",
       .unit = "rad/cycle",
       .design = "Ed_VEL_ANG_DA",
       .first_run = "0.25",
       .read = 18,
       .field = &TState::VEL_ANG_DA,
       .member = "VEL_ANG_DA",
       .recorded = true},  // still one tick (below 0.22 the wheels stand)
      {.name = "Ed_VEL_ANG_NOM",
       .caption = "Ang. Vel.(rad/cycle)",
       .unit = "rad/cycle",
       .design = "Ed_VEL_ANG_NOM",
       .first_run = "0.4",
       .read = 17,
       .field = &TState::VEL_ANG_NOM,
       .member = "VEL_ANG_NOM",
       .recorded = true},  // on the spot: one tick per wheel
      {.name = "Ed_VEL_LIN_DA",
       .caption = "Linear Vel. Dec.(t/c)",
       .unit = "ticks/cycle",
       .design = "Ed_VEL_LIN_DA",
       .first_run = "1",
       .read = 20,
       .field = &TState::VEL_LIN_DA,
       .member = "VEL_LIN_DA",
       .recorded = true},
      {.name = "Ed_VEL_LIN_NOM",
       .caption = "Linear Vel.(ticks/cycle)",
       .unit = "ticks/cycle",
       .design = "Ed_VEL_LIN_NOM",
       .first_run = "3",
       .read = 19,
       .field = &TState::VEL_LIN_NOM,
       .member = "VEL_LIN_NOM",
       .recorded = true},  // 12 cm per cycle
      {.name = "Ed_VlinManual",
       .caption = "Vel. Lin, Manual (ticks/cycle)",
       .unit = "ticks/cycle",
       .design = "",
       .first_run = "2",
       .recorded = true},  // first stage: straight ahead
      {.name = "Ed_VlinManual1",
       .caption = "Vel. Lin, Manual, second stage",
       .unit = "ticks/cycle",
       .design = "",
       .first_run = "0",
       .recorded = true},
      {.name = "Ed_VMAX",
       .caption = "Max. Wheel. Vel. (t/c)",
       .unit = "ticks/cycle",
       .design = "Ed_VMAX",
       .first_run = "10",
       .lo = 0,
       .read = 25,
       .field = &TState::VMAX,
       .member = "VMAX",
       .recorded = true},
      {.name = "Ed_WheelDistance",
       .caption = "Wheel Dist.(m)",
       .unit = "m",
       .design = "0.188",
       .lo = 0,
       .lo_open = true,
       .read = 8,
       .field = &TState::WheelDist,
       .member = "WheelDist",
       .recorded = true},
      {.name = "Ed_XDest",
       .caption = "X (m)",
       .unit = "m",
       .design = "",
       .first_run = "1",
       .read = 26,
       .field = &TState::XDest,
       .member = "XDest",
       .recorded = true},
      {.name = "Ed_YDest",
       .caption = "Y (m)",
       .unit = "m",
       .design = "",
       .first_run = "0.5",
       .read = 27,
       .field = &TState::YDest,
       .member = "YDest",
       .recorded = true},
      {.name = "Edit_OffsetAng",
       .caption = "Offset Ang. (º)",
       .unit = "deg",
       .design = "",
       .first_run = "0",
       .field = &TState::OffsetAng,
       .member = "OffsetAng",
       .recorded = true},
      {.name = "Edit_Qang",
       .caption = "Theta (rad2)",
       .unit = "rad²",
       .design = "0.05",
       .first_run = "0.0001",
       .lo = 0,
       .read = 33,
       .conversion = kVar,
       .field = &TState::BEACON_STD_ANG_NOISE,
       .member = "BEACON_STD_ANG_NOISE",
       .reset = 5,
       .recorded = true},
      {.name = "Edit_Qd",
       .caption = "d (m2)",
       .unit = "m²",
       .design = "0.1",
       .first_run = "0.0001",
       .lo = 0,
       .read = 32,
       .conversion = kVar,
       .field = &TState::BEACON_STD_DIST_NOISE,
       .member = "BEACON_STD_DIST_NOISE",
       .reset = 4,
       .recorded = true},
      {.name = "Edit_Qth", .kind = kText, .absent = true},
      {.name = "Edit_Rang",
       .caption = "Ang. (rad2)",
       .unit = "rad²",
       .design = "0.001",
       .first_run = "0.0001",
       .lo = 0,
       .read = 31,
       .conversion = kVar,
       .field = &TState::ODO_STD_ANG_NOISE,
       .member = "ODO_STD_ANG_NOISE",
       .reset = 7,
       .recorded = true},
      {.name = "Edit_Rd",
       .caption = "Dist. (m2)",
       .unit = "m²",
       .design = "0.0001",
       .first_run = "0.0001",
       .lo = 0,
       .read = 30,
       .conversion = kVar,
       .field = &TState::ODO_STD_DIST_NOISE,
       .member = "ODO_STD_DIST_NOISE",
       .reset = 6,
       .recorded = true},
      {.name = "Edit_Thetaini",
       .caption = "Theta (º)",
       .unit = "deg",
       .design = "0",
       .reset = 3,
       .recorded = true},
      {.name = "Edit_Xini",
       .caption = "X (m)",
       .unit = "m",
       .design = "0",
       .reset = 1,
       .recorded = true},
      {.name = "Edit_Yini",
       .caption = "Y (m)",
       .unit = "m",
       .design = "0",
       .reset = 2,
       .recorded = true},
      {.name = "EditLineFollowCenterX", .kind = kText, .absent = true},
      {.name = "EditLineFollowKw", .kind = kText, .absent = true},
      {.name = "EditLineFollowVdec", .kind = kText, .absent = true},
      {.name = "EditLineFollowVnom", .kind = kText, .absent = true},
      {.name = "EditMotorsRawData",
       .kind = kText,
       .caption = "Raw frame to the board",
       .design = "L0050"},
      {.name = "EditSerialMotorsName",
       .kind = kText,
       .caption = "Serial Port",
       .design = "/dev/ttyACM0"},
      {.name = "EditSerialName", .kind = kText, .caption = "Serial Port", .design = "/dev/ttyACM0"},
      {.name = "EditSpeedOfSound", .kind = kText, .absent = true},
      {.name = "EditWheelDistance", .kind = kText, .absent = true},
      {.name = "EditWheelRadius", .kind = kText, .absent = true},
      {.name = "Height", .kind = kGeometry, .unit = "px"},
      {.name = "Left", .kind = kGeometry, .unit = "px"},
      {.name = "PageControl", .kind = Kind::kPage, .caption = "the open page"},
      {.name = "Top", .kind = kGeometry, .unit = "px"},
      {.name = "Width", .kind = kGeometry, .unit = "px"},
      {.name = "Edit_time",
       .caption = "Duration (sec.)",
       .unit = "s",
       .design = "1",
       .recorded = true},
      {.name = "Edit_time1",
       .caption = "Duration, second stage",
       .unit = "s",
       .design = "1",
       .recorded = true},
      // Added after the window's original list.
      {.name = "CBShowBeacons", .kind = kCheck, .caption = "Beacons"},
      {.name = "CB_MotionComp",
       .kind = kCheck,
       .caption = "Motion compensation",
       .recorded = true,
       .new_setup = true},
      {.name = "CB_OdoModel",
       .kind = kCheck,
       .caption = "Encoder noise model",
       .recorded = true,
       .new_setup = true},
      {.name = "CB_GateByCov",
       .kind = kCheck,
       .caption = "Gate by uncertainty",
       .recorded = true,
       .new_setup = true},
      {.name = "CB_LostRecovery",
       .kind = kCheck,
       .caption = "Lost detection and recovery",
       .recorded = true,
       .new_setup = true},
      {.name = "CB_FineFinalTurn",
       .kind = kCheck,
       .caption = "Fine final turn",
       .recorded = true,
       .new_setup = true},
      {.name = "CB_LiveView", .kind = kCheck, .caption = "Live view"},
      {.name = "Ed_LivePort", .kind = kText, .caption = "Live view port", .design = "8765"},
      {.name = "Ed_LiveAddress",
       .kind = kText,
       .caption = "Live view address",
       .design = "127.0.0.1"},
      {.name = "Ed_VALID_BEACON",
       .caption = "Validation dist. to beacons (m)",
       .unit = "m",
       .design = "0.2",
       .read = 29,
       .field = &TState::VALID_BEACON,
       .member = "VALID_BEACON",
       .recorded = true},
      // No paired encoder report for this long stops the real robot.
      {.name = "Ed_MotorSilence",
       .caption = "Silence stop (ms)",
       .unit = "ms",
       .design = "300",
       .lo = 1,
       .hi = 60000,
       .recorded = true},
      // The beacons' posts, round, of this radius: a cluster's mean lies π/4 of it nearer than
      // the post's centre, and the recovery ranks clusters by a post's width.
      {.name = "Ed_PostRadius",
       .caption = "Post radius (m)",
       .unit = "m",
       .design = "0.03",
       .lo = 0,
       .hi = 1,
       .lo_open = true,
       .read = 37,
       .loc = &LocalizationParams::post_radius,
       .recorded = true},
      // Not stored: each run starts with them as the form has them.
      {.name = "CB_Simulation",
       .kind = kCheck,
       .caption = "Simulation",
       .stored = false,
       .recorded = true},
      {.name = "CB_Slippage",
       .kind = kCheck,
       .caption = "Slippage",
       .stored = false,
       .recorded = true},
      {.name = "CB_UseLast",
       .kind = kCheck,
       .caption = "Use Last State",
       .stored = false,
       .recorded = true},
      {.name = "CB_ViewBeacons",
       .kind = kCheck,
       .caption = "View Beacons",
       .stored = false,
       .recorded = true},
      {.name = "CBShowTrajData",
       .kind = kCheck,
       .caption = "CB_ShowTrajData",
       .stored = false,
       .recorded = true},
      {.name = "Cb_LogToFile",
       .kind = kCheck,
       .caption = "Log To File",
       .stored = false,
       .recorded = true},
      {.name = "CBPackets",
       .kind = kCheck,
       .caption = "Packets",
       .stored = false,
       .recorded = true},
  };
  // The vector is const and does not grow after this, so the addresses of its rows, which Find and
  // the ordered lists hand out, stay valid until static objects are destroyed at exit.
  return kRows;
}

// Collects the rows whose member `place` is positive and sorts them by it; the pointer to member
// lets one function serve both `read` and `reset`. The numbers may have gaps but must differ
// within a list, because std::sort leaves the order of equal ones open. The order shows in
// behaviour: ReadSettings stops at the first bad box with the earlier rows already stored.
std::vector<const Setting*> Ordered(int Setting::*place) {
  std::vector<const Setting*> rows;
  // A row without a positive number stays in Rows() and out of the list: Ed_MAX_DIST names a field
  // but no read number.
  for (const Setting& r : Table())
    if (r.*place > 0) rows.push_back(&r);
  // Where a row stands in the table does not matter here: Ed_DIST_DA is declared before Ed_MAX_ETF
  // but is read after it (11 against 9). The comparison has to stay a strict "less than", as
  // std::sort requires.
  std::sort(rows.begin(), rows.end(),
            [place](const Setting* a, const Setting* b) { return a->*place < b->*place; });
  return rows;
}

}  // namespace

// Names the component and the property that carries its value, chosen by kind: Ed_VMAX.Text,
// CBShowXY.Checked, CB_ControlMode.ItemIndex, PageControl.ActivePage, and plain Height for the
// form's own geometry. A new kind whose value is not a text needs its own case, or it ends up as
// ".Text".
std::string Setting::Property() const {
  switch (kind) {
    case Kind::kGeometry:
      return name;
    case Kind::kCheck:
      return std::string(name) + ".Checked";
    case Kind::kChoice:
      return std::string(name) + ".ItemIndex";
    case Kind::kPage:
      return std::string(name) + ".ActivePage";
    // Both kinds are edit boxes and share the return below. The switch has no default label, so a
    // compiler can warn when a Kind is added without a case.
    case Kind::kNumber:
    case Kind::kText:
      break;
  }
  return std::string(name) + ".Text";
}

// Gives the key under which ReadConfig looks the value up in section "Main". The last dot of the
// property becomes an underscore, so CB_ControlMode.ItemIndex is kept as CB_ControlMode_ItemIndex;
// a property without a dot gets the form's prefix, so Height becomes FMain_Height. Key follows
// from name and kind: changing either one in a row means that values already saved under the
// former key are no longer found, and the box keeps its starting text.
std::string Setting::Key() const {
  std::string p = Property();
  // Searched from the end, so that the dot replaced is the one Property put before the property
  // name.
  const size_t dot = p.rfind('.');
  if (dot == std::string::npos) return "FMain_" + p;
  p[dot] = '_';
  return p;
}

// ReadConfig walks the rows in this order and stops at the first value that does not apply, so the
// order also decides which of several bad values is reported.
const std::vector<Setting>& Rows() { return Table(); }

// Finds a row by its exact name, case included, and gives nullptr when there is none, which
// callers must test. Rows marked absent are found as well. CB_AutoOpen and CBAutoOpen are two
// different rows, so a slip in an underscore can find the wrong one instead of none.
const Setting* Find(std::string_view name) {
  // The lambda runs once, on the first call, and later calls only search the map. Initialisation
  // of a local static is guarded by the language, so threads arriving together still build it
  // once. The keys are views of the rows' own names, not copies, which works because the rows live
  // as long as the program uses the map.
  static const std::map<std::string_view, const Setting*> kByName = [] {
    std::map<std::string_view, const Setting*> m;
    // emplace does not replace an existing entry: if two rows had the same name, Find would give
    // the first, while Rows() and the ordered lists would still hold both.
    for (const Setting& r : Table()) m.emplace(r.name, &r);
    return m;
  }();
  const auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

// Finds the row of a switch by the text Name(s) gives, so that text and the row's name must match
// letter for letter.
const Setting& Of(Switch s) {
  const Setting* row = Find(Name(s));
  // A switch without a row is a mistake in the program and not in the operator's input, hence a
  // logic_error instead of a null result. It shows only when Of is called for that switch, not
  // when the table is built.
  if (!row) throw std::logic_error(std::string("no setting for switch ") + Name(s));
  return *row;
}

// The rows ReadSettings stores and RefuseOutOfRange checks, from Beacon1_X (1) to Ed_PostRadius
// (37). Ed_MAX_DIST, Ed_MIN_DIST and Edit_OffsetAng also name a field of the state but have no
// read number, so neither function touches them. Giving a row a read number puts it into both
// functions at once.
const std::vector<const Setting*>& ParameterRows() {
  // Sorted once and kept, so a caller may hold on to the reference.
  static const std::vector<const Setting*> kRead = Ordered(&Setting::read);
  return kRead;
}

// Edit_Xini, Edit_Yini and Edit_Thetaini come first (1 to 3), then the four variances Edit_Qd,
// Edit_Qang, Edit_Rd and Edit_Rang (4 to 7). The variances are parameter rows as well, and in the
// other order there: Edit_Rd is read as 30 and Edit_Qd as 32. The two numberings are independent,
// so changing one does not move a row in the other list.
const std::vector<const Setting*>& ResetRows() {
  static const std::vector<const Setting*> kReset = Ordered(&Setting::reset);
  return kReset;
}

// Gives the dotted form, such as Ed_VMAX.Text, in table order; Key gives the form used in the
// file. Only `stored` is tested, so absent rows such as EditWheelRadius are listed although
// ReadConfig passes over them. The seven rows at the table's end with stored = false are left out.
std::vector<std::string> StoredProperties() {
  std::vector<std::string> list;
  for (const Setting& r : Table())
    if (r.stored) list.push_back(r.Property());
  return list;
}

// Gives nullopt for a value within the row's limits, otherwise the broken rule as a phrase without
// a subject, which OutOfRange supplies. The upper limit belongs to the range; the lower one does
// too unless lo_open is set.
std::optional<std::string> RangeRule(const Setting& row, double value) {
  // With lo = 0 a value of 0 passes for Ed_VMAX, since 0 >= 0, but is refused for
  // Ed_WheelDistance, whose lo_open asks for 0 > 0. The negated form matters for NaN, which
  // compares false with every number: it is refused here and again by value <= row.hi, whereas
  // tests written as value < lo or value > hi would let it through.
  const bool low = row.lo_open ? !(value > row.lo) : !(value >= row.lo);
  if (!low && value <= row.hi) return std::nullopt;
  // The wording depends on which limits the row has, not on which one was broken, so the operator
  // reads the whole range at once. Ed_PostRadius (0 open, 1) gives "must be above 0 and at most
  // 1", whether the value was 0 or 2.
  if (row.hi != kNoLimit && row.lo_open)
    return "must be above " + FloatToStr(row.lo) + " and at most " + FloatToStr(row.hi);
  // Both ends allowed: Ed_MotorSilence gives "must be from 1 to 60000".
  if (row.hi != kNoLimit) return "must be from " + FloatToStr(row.lo) + " to " + FloatToStr(row.hi);
  // From here on the row has no upper limit to mention. Ed_TicksToMeters and Ed_WheelDistance get
  // this wording, "must be above 0".
  if (row.lo_open) return "must be above " + FloatToStr(row.lo);
  // Comes after the lo_open test, because "zero or more" would be untrue for a row that excludes
  // zero.
  if (row.lo == 0) return "must be zero or more";
  return "must be " + FloatToStr(row.lo) + " or more";
}

// Builds the message that RefuseOutOfRange and NumberInRange put into EOutOfRange, or gives
// nullopt when the value is in range. The value printed is the one passed in, so callers must hand
// over the number as typed and not a converted one: for a variance of 0.0001 the message would
// otherwise speak of 0.01.
std::optional<std::string> OutOfRange(const Setting& row, double value) {
  const std::optional<std::string> rule = RangeRule(row, value);
  if (!rule) return std::nullopt;
  // A limit of speed or acceleration (zero or more) is called so.
  const bool limit = row.lo == 0 && !row.lo_open && row.hi == kNoLimit;
  // Ed_VMAX at -3 reads "Max. Wheel. Vel. (t/c) (Ed_VMAX) is -3: a limit must be zero or more";
  // Ed_WheelDistance at 0 reads "Wheel Dist.(m) (Ed_WheelDistance) is 0: it must be above 0". The
  // name stands beside the caption because captions repeat: Edit_Xini and Ed_XDest are both "X
  // (m)".
  return std::string(row.caption) + " (" + row.name + ") is " + FloatToStr(value) + ": " +
         (limit ? "a limit " : "it ") + *rule;
}

}  // namespace pellox::settings
