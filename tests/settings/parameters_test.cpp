/*
 * Checks how the texts of the settings boxes become fields of a TState and how values out of range
 * are refused. Boxes stands in for the window as a lookup from box name to text; ReadSettings
 * converts and stores through it, and RefuseOutOfRange then judges the stored numbers, so they run
 * in that order. Failures are told apart by type: EConvertError for text that is no number,
 * EFloatError for a negative variance, EOutOfRange for a number beyond its limits.
 */
#include "settings/parameters.h"

#include <gtest/gtest.h>

#include <map>

#include "common/errors.h"
#include "common/geometry.h"

namespace pellox {
namespace {

// Every box holds "1" unless the case says otherwise.
std::function<std::string(const char*)> Boxes(std::map<std::string, std::string> texts) {
  // Keeps its own copy of the map, since the parameter is gone once Boxes returns. A misspelt box
  // name in a case raises nothing here: the real box just reads "1".
  return [texts](const char* box) {
    auto it = texts.find(box);
    return it == texts.end() ? std::string("1") : it->second;
  };
}

TEST(ReadSettings, ConvertsDegreesAndVariances) {
  TState st;
  ReadSettings(st, Boxes({{"Ed_MAX_ETF", "90"},
                          {"Ed_ThetaDest", "90"},
                          {"Edit_Rd", "0.0001"},
                          {"Edit_Qd", "0.1"},
                          {"Beacon2_Y", "-3"}}));
  EXPECT_DOUBLE_EQ(st.MAX_ETF, kPi / 2);
  EXPECT_DOUBLE_EQ(st.ThetaDest, 90);
  // The box holds a variance and the field its square root: 0.0001 gives 0.01.
  EXPECT_DOUBLE_EQ(st.ODO_STD_DIST_NOISE, 0.01);
  EXPECT_DOUBLE_EQ(st.BEACON_STD_DIST_NOISE, std::sqrt(0.1));
  EXPECT_DOUBLE_EQ(st.BeaconPos[2].Y, -3);
}

TEST(ReadSettings, StopsAtTheFirstBadBox) {
  TState st;
  // 7 is a marker: reading the default text would store 1 over it.
  st.VEL_ANG_NOM = 7;
  st.VMAX = 7;
  EXPECT_THROW(ReadSettings(st, Boxes({{"Ed_DIST_DA", "2"}, {"Ed_VEL_ANG_NOM", "Ed_VEL_ANG_NOM"}})),
               EConvertError);
  EXPECT_EQ(st.DIST_DA, 2);      // before the bad box
  EXPECT_EQ(st.VEL_ANG_NOM, 7);  // the bad box
  EXPECT_EQ(st.VMAX, 7);         // after it
  st.ODO_STD_ANG_NOISE = 9;
  // -0.001 converts as a number and fails only at the square root; the distance variance, read
  // before it, has already stored 1.
  EXPECT_THROW(ReadSettings(st, Boxes({{"Edit_Rang", "-0.001"}})), EFloatError);
  EXPECT_EQ(st.ODO_STD_DIST_NOISE, 1);
  EXPECT_EQ(st.ODO_STD_ANG_NOISE, 9);
}

// The rows with a range, as a start of motion meets them: the first out of range in reading
// order is refused, naming the box.
TEST(RefuseOutOfRange, NamesTheFirstBoxOutOfItsRange) {
  struct Case {
    std::map<std::string, std::string> boxes;
    const char* refused;  // nullptr: accepted
    const char* message;
  } cases[] = {
      {{{"Ed_DVMAX", "0"}, {"Ed_DWMAX", "0"}, {"Ed_VMAX", "0"}}, nullptr, ""},
      {{{"Ed_DVMAX", "-1"}},
       "Ed_DVMAX",
       "Max. Lin. Acel. (t/c/c) (Ed_DVMAX) is -1: a limit must be zero or more"},
      {{{"Ed_DWMAX", "-0.01"}},
       "Ed_DWMAX",
       "Max. Ang. Acel. (r/c/c) (Ed_DWMAX) is -0.01: a limit must be zero or more"},
      {{{"Ed_VMAX", "-1e308"}},
       "Ed_VMAX",
       "Max. Wheel. Vel. (t/c) (Ed_VMAX) is -1E308: a limit must be zero or more"},
      {{{"Ed_WheelDistance", "0"}},
       "Ed_WheelDistance",
       "Wheel Dist.(m) (Ed_WheelDistance) is 0: it must be above 0"},
      {{{"Ed_TicksToMeters", "-0.04"}},
       "Ed_TicksToMeters",
       "Meters/tick (m/t) (Ed_TicksToMeters) is -0.04: it must be above 0"},
      {{{"Ed_VMAX", "-1"}, {"Ed_DVMAX", "-5"}}, "Ed_DVMAX", nullptr},  // the first in order
  };
  for (const auto& c : cases) {
    TState st;
    // Outside the try block, because reading must accept these values: it converts without judging
    // ranges.
    ReadSettings(st, Boxes(c.boxes));
    if (!c.refused) {
      EXPECT_NO_THROW(RefuseOutOfRange(st));
      continue;
    }
    try {
      RefuseOutOfRange(st);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << c.refused;
    } catch (const EOutOfRange& e) {
      EXPECT_STREQ(e.box(), c.refused);
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  // A box outside ReadSettings, by its text.
  EXPECT_EQ(NumberInRange("Ed_MotorSilence", "300"), 300);
  EXPECT_THROW(NumberInRange("Ed_MotorSilence", "60001"), EOutOfRange);
  EXPECT_THROW(NumberInRange("Ed_MotorSilence", "x"), EConvertError);
}

}  // namespace
}  // namespace pellox
