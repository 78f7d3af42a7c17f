#include "control/first_run_defaults.h"

namespace pellox {

// One encoder tick is 4.1 cm: with a wheel distance of 0.188 m one tick of one wheel
// turns the robot by 12.5°, and a turn on the spot moves in steps of 25°. The angle
// windows are therefore wider than half such a step, or the machine could never settle.
const std::vector<BoxText>& FirstRunDefaults() {
  static const std::vector<BoxText> kDefaults = {
      {"Ed_MAX_ETF", "15"},         // deg: drive once the point is within 15°...
      {"Ed_HIST_ETF", "10"},        // deg: ...and keep driving up to 25°
      {"Ed_DIST_DA", "0.3"},        // m: slow down (room to ramp from 3 to 1 tick/cycle)
      {"Ed_THETA_DA", "30"},        // deg: slow final turn
      {"Ed_TOL_FINDIST", "0.07"},   // m: point reached (a tick is 4.1 cm)
      {"Ed_TOL_FINTHETA", "15"},    // deg: heading reached (more than half a 25° spin step)
      {"Ed_DIST_NEWPOSE", "0.4"},   // m: start over beyond this (above DIST_DA)
      {"Ed_THETA_NEWPOSE", "35"},   // deg: start over beyond this (above TOL_FINTHETA)
      {"Ed_VEL_ANG_NOM", "0.4"},    // rad/cycle on the spot: one tick per wheel
      {"Ed_VEL_ANG_DA", "0.25"},    // rad/cycle, still one tick (below 0.22 the wheels stand)
      {"Ed_VEL_LIN_NOM", "3"},      // ticks/cycle (12 cm per cycle)
      {"Ed_VEL_LIN_DA", "1"},       // ticks/cycle
      {"Ed_GAIN_FWD", "1"},         // rad/cycle per rad of heading error
      {"Ed_GAIN_DA", "0.5"},        // rad/cycle per rad
      {"Ed_DVMAX", "1"},            // ticks/cycle per cycle
      {"Ed_DWMAX", "0.2"},          // rad/cycle per cycle
      {"Ed_VMAX", "10"},            // ticks/cycle per wheel
      {"Ed_XDest", "1"},            // m
      {"Ed_YDest", "0.5"},          // m
      {"Ed_ThetaDest", "90"},       // deg
      {"Ed_VlinManual", "2"},       // ticks/cycle, first stage: straight ahead
      {"Ed_OmegaManual", "0"},      // rad/cycle
      {"Ed_VlinManual1", "0"},      // ticks/cycle, second stage: turn on the spot
      {"Ed_OmegaManual1", "0.25"},  // rad/cycle
      {"Edit_OffsetAng", "0"},      // deg
      {"Ed_MAX_DIST", "3"},         // m: the scanner reaches the first-run beacons
      // Three posts around the 1 m × 0.5 m drive, none on its path, each seen at 1.5-2.5 m.
      {"Beacon1_X", "-0.5"},  // m
      {"Beacon1_Y", "1.5"},
      {"Beacon2_X", "2.5"},
      {"Beacon2_Y", "1.5"},
      {"Beacon3_X", "1"},
      {"Beacon3_Y", "-1.5"},
      // Equal noise on both sides: the simulation disturbs its odometry with the beacon
      // variances and its beacons with the odometry ones, so with equal figures the filter
      // trusts each source exactly as much as the simulated robot deserves. 1 cm and 0.57°
      // (variances 1e-4): over 1000 seeds of the simulated go-to-pose every run stopped
      // within 0.13 m and 16° of the destination, the estimate 1.3 cm RMS off the truth
      // (p95 1.8 cm). The design-time figures (0.1 m², 0.05 rad² against 1e-4, 1e-3) scatter
      // simulated ranges by 0.32 m: 44 % of the runs then end more than 0.2 m or 20° away.
      {"Edit_Qd", "0.0001"},    // m²
      {"Edit_Qang", "0.0001"},  // rad²
      {"Edit_Rd", "0.0001"},    // m²
      {"Edit_Rang", "0.0001"},  // rad²
  };
  return kDefaults;
}

// 0.01 m² (10 cm) on x and y, 0.01 rad² (about 6°) on the heading, uncorrelated.
const char* const kFirstRunPini[3][3] = {
    {"0.01", "0", "0"},
    {"0", "0.01", "0"},
    {"0", "0", "0.01"},
};

void FillFirstRunPini(GridAccess& grid) {
  grid.SetRowCount(grid.FixedRows() + 3);
  grid.SetColCount(grid.FixedCols() + 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      grid.SetCell(grid.FixedCols() + c, grid.FixedRows() + r, kFirstRunPini[r][c]);
  }
}

const std::map<std::string, std::string>& DesignTimeTexts() {
  // The window's .ui texts. Rows 9..25 of the parameter table hold their own names and the
  // destination and manual boxes are empty: not numbers, as the form was designed.
  static const std::map<std::string, std::string> kTexts = {
      {"Beacon1_X", "0"},
      {"Beacon1_Y", "0"},
      {"Beacon2_X", "0"},
      {"Beacon2_Y", "0"},
      {"Beacon3_X", "0"},
      {"Beacon3_Y", "0"},
      {"Ed_TicksToMeters", "0.04105"},
      {"Ed_WheelDistance", "0.188"},
      {"Ed_MAX_ETF", "Ed_MAX_ETF"},
      {"Ed_HIST_ETF", "Ed_HIST_ETF"},
      {"Ed_DIST_DA", "Ed_DIST_DA"},
      {"Ed_THETA_DA", "Ed_THETA_DA"},
      {"Ed_TOL_FINDIST", "Ed_TOL_FINDIST"},
      {"Ed_TOL_FINTHETA", "Ed_TOL_FINTHETA"},
      {"Ed_DIST_NEWPOSE", "Ed_DIST_NEWPOSE"},
      {"Ed_THETA_NEWPOSE", "Ed_THETA_NEWPOSE"},
      {"Ed_VEL_ANG_NOM", "Ed_VEL_ANG_NOM"},
      {"Ed_VEL_ANG_DA", "Ed_VEL_ANG_DA"},
      {"Ed_VEL_LIN_NOM", "Ed_VEL_LIN_NOM"},
      {"Ed_VEL_LIN_DA", "Ed_VEL_LIN_DA"},
      {"Ed_GAIN_FWD", "Ed_GAIN_FWD"},
      {"Ed_GAIN_DA", "Ed_GAIN_DA"},
      {"Ed_DVMAX", "Ed_DVMAX"},
      {"Ed_DWMAX", "Ed_DWMAX"},
      {"Ed_VMAX", "Ed_VMAX"},
      {"Ed_XDest", ""},
      {"Ed_YDest", ""},
      {"Ed_ThetaDest", ""},
      {"Ed_VALID_BEACON", "0.2"},
      {"Edit_Rd", "0.0001"},
      {"Edit_Rang", "0.001"},
      {"Edit_Qd", "0.1"},
      {"Edit_Qang", "0.05"},
      {"Ed_Tend_Slip", "1"},
      {"Ed_Tini_Slip", "1"},
      {"Ed_Slippage", "10"},
      {"Edit_Xini", "0"},
      {"Edit_Yini", "0"},
      {"Edit_Thetaini", "0"},
      {"Ed_VlinManual", ""},
      {"Ed_OmegaManual", ""},
      {"Edit_time", "1"},
      {"Ed_VlinManual1", ""},
      {"Ed_OmegaManual1", ""},
      {"Edit_time1", "1"},
      {"Edit_OffsetAng", ""},
      {"Ed_MAX_DIST", "0.95"},
      {"Ed_MIN_DIST", "0.04"},
      {"Ed_MotorSilence", "300"},
  };
  return kTexts;
}

}  // namespace pellox
