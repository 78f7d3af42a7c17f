#pragma once
// The texts of the 36 parameter boxes on a first run: the design-time texts of the boxes
// that hold numbers, and the first-run set for the others. Shared by the first-run scenario
// and the control benchmark.
#include <map>
#include <string>

#include "control/first_run_defaults.h"

namespace pellox::testing {

inline const std::map<std::string, std::string>& DesignTimeNumbers() {
  static const std::map<std::string, std::string> kDesignTime = {{"Beacon1_X", "0"},
                                                                 {"Beacon1_Y", "0"},
                                                                 {"Beacon2_X", "0"},
                                                                 {"Beacon2_Y", "0"},
                                                                 {"Beacon3_X", "0"},
                                                                 {"Beacon3_Y", "0"},
                                                                 {"Ed_TicksToMeters", "0.04105"},
                                                                 {"Ed_WheelDistance", "0.188"},
                                                                 {"Ed_VALID_BEACON", "0.2"},
                                                                 {"Edit_Rd", "0.0001"},
                                                                 {"Edit_Rang", "0.001"},
                                                                 {"Edit_Qd", "0.1"},
                                                                 {"Edit_Qang", "0.05"},
                                                                 {"Ed_Tend_Slip", "1"},
                                                                 {"Ed_Tini_Slip", "1"},
                                                                 {"Ed_Slippage", "10"}};
  return kDesignTime;
}

inline std::map<std::string, std::string> FirstRunBoxes() {
  std::map<std::string, std::string> boxes = DesignTimeNumbers();
  for (const BoxText& b : FirstRunDefaults()) boxes[b.box] = b.text;
  return boxes;
}

}  // namespace pellox::testing
