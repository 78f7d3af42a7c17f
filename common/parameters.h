#pragma once
// The 36 parameter boxes in the order they are read, with each box's conversion
// (degrees to radians, variance to standard deviation), and the routine that reads them.
#include <functional>
#include <stdexcept>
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

// A velocity limit that would drive the robot by itself: a negative DVMAX ramps away from
// the request, a negative VMAX turns the clipping inside out. Names the box it came from.
class ENegativeLimit : public std::runtime_error {
 public:
  ENegativeLimit(const char* box, const std::string& message)
      : std::runtime_error(message), box_(box) {}
  const char* box() const { return box_; }

 private:
  const char* box_;
};

// Refuses a negative DVMAX, DWMAX or VMAX (in that order), as read by ReadSettings; called
// at every start of motion. The message names the box by its caption and its name.
void RefuseNegativeLimits(const TState& st);

}  // namespace pellox
