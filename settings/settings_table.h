#pragma once
// Every setting of the window in one table: a row per box, check box, list or window
// property, with its caption, unit, design-time and first-run texts, accepted range, the
// state member it sets, and whether config.ini stores it and recordings carry it. The window,
// the tools and the recorder take their lists from here.
// Limits: the rows are the window's own controls; a control that is only a display (the
// pose, the errors) is no setting and has no row.
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/state.h"

namespace pellox {

namespace settings {

enum class Kind : unsigned char {
  kNumber,    // an edit box the core reads as a decimal number
  kText,      // an edit box of other text (a port, an address, raw bytes to send)
  kCheck,     // a check box ("True"/"False" in config.ini)
  kChoice,    // the control mode's list (its item index)
  kPage,      // the open page ("FMain.TabSheet3")
  kGeometry,  // the window's own Height, Left, Top and Width
};

// How ReadSettings turns a box's number into its state member.
enum class Conversion : unsigned char {
  kAsTyped,
  kDegrees,   // typed in degrees, kept in radians
  kVariance,  // typed as a variance, kept as its standard deviation
};

inline constexpr double kNoLimit = std::numeric_limits<double>::infinity();

struct Setting {
  const char* name;  // the control's object name ("Ed_VMAX"), or the window's property ("Height")
  Kind kind = Kind::kNumber;
  const char* caption = "";         // the label beside the box or the check box's text, no colon
  const char* unit = "";            // of the number as typed ("m", "deg", "m²", "ticks/cycle")
  const char* design = nullptr;     // the form's text at design time (edit boxes)
  const char* first_run = nullptr;  // the text of a new set-up; nullptr: the design-time one
  // The numbers the robot can run with, as typed: [lo, hi], or (lo, hi] when lo_open. Checked
  // at every start of motion for the boxes read there.
  double lo = -kNoLimit;
  double hi = kNoLimit;
  bool lo_open = false;
  int read = 0;  // place in ReadSettings' order (1, 2, ...); 0: not read there
  Conversion conversion = Conversion::kAsTyped;
  double TState::*field = nullptr;            // the state member it sets
  const char* member = nullptr;               // that member's name in recordings
  double LocalizationParams::*loc = nullptr;  // or the localization's parameter (LocParams)
  int beacon = 0;                             // 1..3: a beacon's position (x, or y when beacon_y)
  bool beacon_y = false;
  int reset = 0;       // place among the texts the estimator's reset reads (1..7); 0: none
  bool stored = true;  // config.ini carries it
  // A control the window does not have, kept in the stored list: its entry in config.ini is
  // neither read nor changed.
  bool absent = false;
  bool recorded = false;  // a recording's settings carry it (boxes and switches the core reads)
  bool new_setup =
      false;  // a check box ticked on a first run, unticked when a stored file lacks it

  bool IsSwitch() const { return kind == Kind::kCheck && recorded; }
  // "Beacon1_X.Text", "CB_ControlMode.ItemIndex", "Height": its entry in the stored list.
  std::string Property() const;
  // "Beacon1_X_Text", "FMain_Height": its key in config.ini's section "Main".
  std::string Key() const;
};

// Every row, in the order config.ini stores them (the stored ones first).
const std::vector<Setting>& Rows();
// The row of a control, nullptr for a name that has none.
const Setting* Find(std::string_view name);
// The row of a switch the core reads.
const Setting& Of(Switch s);

// The boxes ReadSettings reads, in its order.
const std::vector<const Setting*>& ParameterRows();
// The boxes the estimator's reset reads, in its order (x, y, heading, then the variances).
const std::vector<const Setting*>& ResetRows();
// "Control.Property" of every stored row, in the order config.ini stores them.
std::vector<std::string> StoredProperties();

// The rule `value` (as typed) breaks, "must be above 0", or nullopt when the robot can run
// with it.
std::optional<std::string> RangeRule(const Setting& row, double value);
// The same as the window says it, naming the box by its caption and name:
// "Wheel Dist.(m) (Ed_WheelDistance) is 0: it must be above 0".
std::optional<std::string> OutOfRange(const Setting& row, double value);

}  // namespace settings

// A box's text that is a number the robot cannot run with. Names the box it came from.
class EOutOfRange : public std::runtime_error {
 public:
  EOutOfRange(const char* box, const std::string& message)
      : std::runtime_error(message), box_(box) {}
  const char* box() const { return box_; }

 private:
  const char* box_;
};

}  // namespace pellox
