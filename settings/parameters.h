#pragma once
// Reading the parameter boxes into the state, in the table's reading order, with each
// box's conversion (degrees to radians, variance to standard deviation); and the refusal of
// numbers the robot cannot run with.
#include <functional>
#include <string>

#include "common/state.h"
#include "settings/settings_table.h"

namespace pellox {

// Reads every parameter box in order through `text_of(box name)`, converts and stores it.
// The first box that is not a number raises EConvertError (a negative variance EFloatError):
// the rows before it are stored, the rest keep their values.
void ReadSettings(TState& st, const std::function<std::string(const char* box)>& text_of);

// Refuses, at every start of motion, a number read by ReadSettings outside its row's range
// (a negative DVMAX ramps away from the request, a negative VMAX turns the clipping inside
// out, a wheel distance of 0 divides by it), in reading order. Raises EOutOfRange naming the
// box by its caption and its name.
void RefuseOutOfRange(const TState& st);

// The number in `text` of the box `box`, checked against its row's range: EConvertError when
// it is no number, EOutOfRange when the robot cannot run with it.
double NumberInRange(const char* box, const std::string& text);

}  // namespace pellox
