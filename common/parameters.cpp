/*
 * Turns the texts of the parameter boxes into fields of the shared state, driven by one constant
 * table. Each row pairs a box name with a conversion and a target, either a pointer to a TState
 * member or a beacon coordinate. ReadSettings walks the rows and stores as it goes;
 * RefuseNegativeLimits then inspects the stored values, so it must run after the read.
 */
#include "common/parameters.h"

#include "common/fp.h"
#include "common/geometry.h"
#include "common/numtext.h"

namespace pellox {

namespace {

constexpr ParameterRow B(const char* box, int beacon, bool y) {
  return {box, Conversion::AsTyped, nullptr, beacon, y};
}
constexpr ParameterRow P(const char* box, double TState::*field,
                         Conversion c = Conversion::AsTyped) {
  return {box, c, field, 0, false};
}

// Row order is reading order, so it decides which fields are already stored when a later box
// fails. Too many rows do not compile, but too few leave zeroed rows whose null box name would
// reach text_of. Ed_ThetaDest stays in degrees here, unlike the other angles marked Degrees.
constexpr ParameterRow kTable[kParameterCount] = {
    B("Beacon1_X", 1, false),
    B("Beacon1_Y", 1, true),
    B("Beacon2_X", 2, false),
    B("Beacon2_Y", 2, true),
    B("Beacon3_X", 3, false),
    B("Beacon3_Y", 3, true),
    P("Ed_TicksToMeters", &TState::ToMetres),
    P("Ed_WheelDistance", &TState::WheelDist),
    P("Ed_MAX_ETF", &TState::MAX_ETF, Conversion::Degrees),
    P("Ed_HIST_ETF", &TState::HIST_ETF, Conversion::Degrees),
    P("Ed_DIST_DA", &TState::DIST_DA),
    P("Ed_THETA_DA", &TState::THETA_DA, Conversion::Degrees),
    P("Ed_TOL_FINDIST", &TState::TOL_FINDIST),
    P("Ed_TOL_FINTHETA", &TState::TOL_FINTHETA, Conversion::Degrees),
    P("Ed_DIST_NEWPOSE", &TState::DIST_NEWPOSE),
    P("Ed_THETA_NEWPOSE", &TState::THETA_NEWPOSE, Conversion::Degrees),
    P("Ed_VEL_ANG_NOM", &TState::VEL_ANG_NOM),
    P("Ed_VEL_ANG_DA", &TState::VEL_ANG_DA),
    P("Ed_VEL_LIN_NOM", &TState::VEL_LIN_NOM),
    P("Ed_VEL_LIN_DA", &TState::VEL_LIN_DA),
    P("Ed_GAIN_FWD", &TState::GAIN_FWD),
    P("Ed_GAIN_DA", &TState::GAIN_DA),
    P("Ed_DVMAX", &TState::DVMAX),
    P("Ed_DWMAX", &TState::DWMAX),
    P("Ed_VMAX", &TState::VMAX),
    P("Ed_XDest", &TState::XDest),
    P("Ed_YDest", &TState::YDest),
    P("Ed_ThetaDest", &TState::ThetaDest),
    P("Ed_VALID_BEACON", &TState::VALID_BEACON),
    P("Edit_Rd", &TState::ODO_STD_DIST_NOISE, Conversion::Variance),
    P("Edit_Rang", &TState::ODO_STD_ANG_NOISE, Conversion::Variance),
    P("Edit_Qd", &TState::BEACON_STD_DIST_NOISE, Conversion::Variance),
    P("Edit_Qang", &TState::BEACON_STD_ANG_NOISE, Conversion::Variance),
    P("Ed_Tend_Slip", &TState::Tend_Slip),
    P("Ed_Tini_Slip", &TState::Tini_Slip),
    P("Ed_Slippage", &TState::Slippage),
};

}  // namespace

const ParameterRow* ParameterTable() { return kTable; }

void ReadSettings(TState& st, const std::function<std::string(const char* box)>& text_of) {
  for (const ParameterRow& row : kTable) {
    double v = StrToFloat(text_of(row.box));
    // Degrees turns 90 into about 1.5708 rad; Variance turns 0.04 into a standard deviation of
    // 0.2.
    switch (row.conversion) {
      case Conversion::Degrees:
        v = v * kDegToRad;
        break;
      case Conversion::Variance:
        v = FSqrt(v);
        break;
      case Conversion::AsTyped:
        break;
    }
    // A null member pointer marks a beacon row, whose index 1..3 addresses BeaconPos directly;
    // slot 0 is not written.
    if (row.field) {
      st.*row.field = v;
    } else if (row.beacon_y) {
      st.BeaconPos[row.beacon].Y = v;
    } else {
      st.BeaconPos[row.beacon].X = v;
    }
  }
}

void RefuseNegativeLimits(const TState& st) {
  struct Limit {
    const char* box;
    const char* caption;
    double TState::*field;
  };
  static constexpr Limit kLimits[] = {
      {"Ed_DVMAX", "Max. Lin. Acel. (t/c/c)", &TState::DVMAX},
      {"Ed_DWMAX", "Max. Ang. Acel. (r/c/c)", &TState::DWMAX},
      {"Ed_VMAX", "Max. Wheel. Vel. (t/c)", &TState::VMAX},
  };
  for (const Limit& l : kLimits) {
    const double v = st.*l.field;
    // Zero passes, and the first negative limit in table order ends the check. The exception keeps
    // only the box pointer, which stays valid because it points to a string literal.
    if (v < 0) {
      throw ENegativeLimit(l.box, std::string(l.caption) + " (" + l.box + ") is " + FloatToStr(v) +
                                      ": a limit must be zero or more");
    }
  }
}

}  // namespace pellox
