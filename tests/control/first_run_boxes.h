#pragma once
// The texts of the boxes on a first run: the first-run set over the form's design-time
// texts. Shared by the first-run scenario and the control benchmark.
#include <map>
#include <string>

#include "settings/first_run.h"

namespace pellox::testing {

inline std::map<std::string, std::string> FirstRunBoxes() {
  std::map<std::string, std::string> boxes = DesignTimeTexts();
  for (const BoxText& b : FirstRunDefaults()) boxes[b.box] = b.text;
  return boxes;
}

}  // namespace pellox::testing
