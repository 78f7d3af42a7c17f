#pragma once
// Errors raised by the core. Handlers of the window catch std::exception and show what().
// The texts are the ones the operator sees, so they are part of the program's contract.
#include <stdexcept>
#include <string>

namespace pellox {

// A text that is not a decimal number: "\"abc\" is an invalid float".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A size or index error of TDMatrix, or a singular matrix.
class EMatrixError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Division by zero, an invalid operation or an overflow: raised instead of writing an
// infinity or a NaN into the state.
class EFloatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pellox
