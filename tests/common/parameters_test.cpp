/*
 * Feeds ReadSettings from a map in place of edit boxes and checks the units it stores and how far
 * it gets before a bad box throws. Fields are written one by one, so a failure leaves the earlier
 * ones changed.
 */
#include "common/parameters.h"

#include <gtest/gtest.h>

#include <map>

#include "common/errors.h"
#include "common/geometry.h"

namespace pellox {
namespace {

// Every box holds "1" unless the case says otherwise.
std::function<std::string(const char*)> Boxes(std::map<std::string, std::string> texts) {
  // Captured by value, because the returned function outlives the parameter.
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
  // Unlike MAX_ETF, this angle stays in degrees.
  EXPECT_DOUBLE_EQ(st.ThetaDest, 90);
  // The box holds a variance and the field its square root: 0.0001 gives 0.01.
  EXPECT_DOUBLE_EQ(st.ODO_STD_DIST_NOISE, 0.01);
  EXPECT_DOUBLE_EQ(st.BEACON_STD_DIST_NOISE, std::sqrt(0.1));
  EXPECT_DOUBLE_EQ(st.BeaconPos[2].Y, -3);
}

TEST(ReadSettings, StopsAtTheFirstBadBox) {
  TState st;
  st.VEL_ANG_NOM = 7;
  st.VMAX = 7;
  EXPECT_THROW(ReadSettings(st, Boxes({{"Ed_DIST_DA", "2"}, {"Ed_VEL_ANG_NOM", "Ed_VEL_ANG_NOM"}})),
               EConvertError);
  EXPECT_EQ(st.DIST_DA, 2);      // before the bad box
  EXPECT_EQ(st.VEL_ANG_NOM, 7);  // the bad box
  EXPECT_EQ(st.VMAX, 7);         // after it
  st.ODO_STD_ANG_NOISE = 9;
  // A negative variance has no real root, so a readable number can still be refused.
  EXPECT_THROW(ReadSettings(st, Boxes({{"Edit_Rang", "-0.001"}})), EFloatError);
  EXPECT_EQ(st.ODO_STD_DIST_NOISE, 1);
  EXPECT_EQ(st.ODO_STD_ANG_NOISE, 9);
}

}  // namespace
}  // namespace pellox
