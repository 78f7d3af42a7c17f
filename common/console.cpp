/*
 * Turns enumerators of the console's four enums into control names by indexing a static table with
 * the enumerator's value. Each table must therefore follow its enum's order. The static_asserts
 * compare only lengths with kCount, so a missing name stops the build but two swapped ones do not.
 * The returned pointers refer to string literals and stay valid for the whole run.
 */
#include "common/console.h"

namespace pellox {

const char* Name(Switch s) {
  static const char* const kNames[] = {
      "CB_Simulation",  "CB_Slippage",  "CB_UseLast",      "CB_ViewBeacons",
      "CBShowTrajData", "Cb_LogToFile", "CBPackets",       "CBShowScan",
      "CBShowXY",       "CBRawDebug",   "CBHexView",       "CB_MotionComp",
      "CB_OdoModel",    "CB_GateByCov", "CB_LostRecovery", "CB_FineFinalTurn"};
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Switch::kCount));
  // kCount is not a valid argument: it would index one past the end.
  return kNames[static_cast<int>(s)];
}

const char* Name(Box b) {
  static const char* const kNames[] = {"Ed_VlinManual",  "Ed_OmegaManual",  "Edit_time",
                                       "Ed_VlinManual1", "Ed_OmegaManual1", "Edit_time1"};
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Box::kCount));
  return kNames[static_cast<int>(b)];
}

const char* Name(Display d) {
  // Lb_time has the value 6 and picks the seventh string, so a display inserted mid-enum needs its
  // name at the same place here.
  static const char* const kNames[] = {"Edit_CurLeft",      "Edit_CurRight",   "Edit_VelLeft",
                                       "Edit_VelRight",     "Edit_TotOdoLeft", "Edit_TotOdoRight",
                                       "Lb_time",           "Edit_X",          "Edit_Y",
                                       "Edit_theta",        "Edit_Xsimul_x",   "Edit_Xsimul_y",
                                       "Edit_Xsimul_theta", "Ed_ErrorDist",    "Ed_ErrorAng",
                                       "Ed_ErrorFinalAng",  "Ed_state",        "Ed_VelLin",
                                       "Ed_VelAng",         "Ed_VelLeft",      "Ed_VelRight",
                                       "Label_MS"};
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Display::kCount));
  return kNames[static_cast<int>(d)];
}

const char* Name(GridId g) {
  static const char* const kNames[] = {"StringGrid_covP", "StringGridDebug", "StringGrid_Pini"};
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(GridId::kCount));
  return kNames[static_cast<int>(g)];
}

}  // namespace pellox
