/*
 * Turns the text of the parameter boxes into numbers in TState and checks numbers against their
 * rows' ranges. ReadSettings stores without a range check; RefuseOutOfRange looks at the stored
 * fields, so it has to run afterwards. NumberInRange parses and checks one box and stores nothing.
 */
#include "settings/parameters.h"

#include "common/fp.h"
#include "common/geometry.h"
#include "common/numtext.h"

namespace pellox {

void ReadSettings(TState& st, const std::function<std::string(const char* box)>& text_of) {
  for (const settings::Setting* row : settings::ParameterRows()) {
    double v = StrToFloat(text_of(row->name));
    switch (row->conversion) {
      case settings::Conversion::kDegrees:
        v = v * kDegToRad;
        break;
      case settings::Conversion::kVariance:
        // 0.0001 typed is stored as 0.01.
        v = FSqrt(v);
        break;
      case settings::Conversion::kAsTyped:
        break;
    }
    if (row->field) {
      st.*row->field = v;
    } else if (row->loc) {
      st.LocParams.*row->loc = v;
    } else if (row->beacon_y) {
      st.BeaconPos[row->beacon].Y = v;
    } else {
      // Takes a row with neither pointer nor beacon_y, so a new parameter row must name its
      // destination.
      st.BeaconPos[row->beacon].X = v;
    }
  }
}

void RefuseOutOfRange(const TState& st) {
  // The limits apply to the number as typed: the rows kept as typed.
  for (const settings::Setting* row : settings::ParameterRows()) {
    if (row->conversion != settings::Conversion::kAsTyped) continue;
    const double* v = row->field ? &(st.*row->field)
                      : row->loc ? &(st.LocParams.*row->loc)
                                 : nullptr;
    // Beacon coordinates have neither pointer and are not checked here.
    if (!v) continue;
    if (const auto why = settings::OutOfRange(*row, *v)) throw EOutOfRange(row->name, *why);
  }
}

double NumberInRange(const char* box, const std::string& text) {
  const double v = StrToFloat(text);
  // A name without a row is parsed but not range-checked.
  if (const settings::Setting* row = settings::Find(box))
    if (const auto why = settings::OutOfRange(*row, v)) throw EOutOfRange(row->name, *why);
  return v;
}

}  // namespace pellox
