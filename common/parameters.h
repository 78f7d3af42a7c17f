#pragma once
// The 36 parameter boxes in the order they are read, with each box's conversion
// (degrees to radians, variance to standard deviation), and the routine that reads them.
#include <functional>
#include <string>

#include "common/state.h"

namespace pellox {

enum class Conversion { AsTyped, Degrees, Variance };

struct ParameterRow {
  const char* box;  // the edit box's name in the window
  Conversion conversion;
  double TState::*field;  // nullptr for the beacon rows
  int beacon;             // 1..3 for the beacon rows, else 0
  bool beacon_y;
};

inline constexpr int kParameterCount = 36;
const ParameterRow* ParameterTable();  // kParameterCount rows in reading order

// Reads every box in order through `text_of(box name)`, converts and stores it. The first
// box that is not a number raises EConvertError (a negative variance EFloatError): the rows
// before it are stored, the rest keep their values.
void ReadSettings(TState& st, const std::function<std::string(const char* box)>& text_of);

}  // namespace pellox
