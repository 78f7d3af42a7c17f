/*
 * Builds the starting texts and switches of a set-up from the settings table and hands them to the
 * caller's callbacks, which do the actual changing. Each list is built on its first call and then
 * kept, so the returned references stay valid. Both Apply functions overwrite what they find, so
 * they must run before stored values are loaded.
 */
#include "settings/first_run.h"

#include "common/numtext.h"
#include "settings/settings_table.h"

namespace pellox {

const std::vector<BoxText>& FirstRunDefaults() {
  static const std::vector<BoxText> kDefaults = [] {
    std::vector<BoxText> d;
    // BoxText holds bare pointers, so the table's strings must outlive this list.
    for (const settings::Setting& r : settings::Rows())
      if (r.first_run) d.push_back({r.name, r.first_run});
    return d;
  }();
  return kDefaults;
}

const std::map<std::string, std::string>& DesignTimeTexts() {
  // Rows 9..25 of the parameters hold their own names and the destination and manual boxes
  // are empty: not numbers, as the form was designed.
  static const std::map<std::string, std::string> kTexts = [] {
    std::map<std::string, std::string> t;
    // A null design text becomes an empty one, as a std::string cannot be made from null.
    for (const settings::Setting& r : settings::Rows())
      if (r.kind == settings::Kind::kNumber) t.emplace(r.name, r.design ? r.design : "");
    return t;
  }();
  return kTexts;
}

const std::vector<Switch>& NewSetupSwitches() {
  static const std::vector<Switch> kSwitches = [] {
    std::vector<Switch> s;
    // Relies on the Switch values running from 0 without gaps up to kCount.
    for (int i = 0; i < static_cast<int>(Switch::kCount); ++i)
      if (settings::Of(static_cast<Switch>(i)).new_setup) s.push_back(static_cast<Switch>(i));
    return s;
  }();
  return kSwitches;
}

void ApplyFirstRunTexts(bool new_setup,
                        const std::function<std::optional<std::string>(const char* box)>& text,
                        const std::function<void(const char* box, const char* text)>& set) {
  for (const BoxText& d : FirstRunDefaults()) {
    const std::optional<std::string> now = text(d.box);
    if (!now) continue;
    double unused = 0;
    // In a stored set-up "0.5" stays, while a text that does not parse is replaced; a new set-up
    // replaces both.
    if (!new_setup && TryStrToFloat(*now, unused)) continue;
    set(d.box, d.text);
  }
}

void ApplyNewSetupSwitches(bool new_setup, const std::function<void(Switch, bool)>& set) {
  for (Switch sw : NewSetupSwitches()) set(sw, new_setup);
}

// 0.01 m² (10 cm) on x and y, 0.01 rad² (about 6°) on the heading, uncorrelated.
const char* const kFirstRunPini[3][3] = {
    {"0.01", "0", "0"},
    {"0", "0.01", "0"},
    {"0", "0", "0.01"},
};

void FillFirstRunPini(GridAccess& grid) {
  // The fixed cells come on top: with one fixed row and column the grid becomes 4x4, and entry
  // [0][2] lands in column 3, row 1. SetCell takes the column first.
  grid.SetRowCount(grid.FixedRows() + 3);
  grid.SetColCount(grid.FixedCols() + 3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      grid.SetCell(grid.FixedCols() + c, grid.FixedRows() + r, kFirstRunPini[r][c]);
  }
}

}  // namespace pellox
