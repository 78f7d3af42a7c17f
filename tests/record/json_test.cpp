// JSON of recordings: numbers and texts read back exactly; broken text is refused.
#include "record/json.h"

#include <gtest/gtest.h>

#include <limits>

#include "record/run_settings.h"

namespace pellox {
namespace {

TEST(Json, NumbersAndTextsReadBackExactly) {
  const double numbers[] = {0.0, -0.0, 0.1, 1.0 / 3.0, -2.5e-300, 1.7976931348623157e308, 4105e-5};
  for (double d : numbers) {
    json::Value v;
    ASSERT_TRUE(json::Parse(json::Number(d), &v));
    EXPECT_EQ(v.number, d) << json::Number(d);
  }
  EXPECT_EQ(json::Number(std::numeric_limits<double>::quiet_NaN()), "null");
  const std::string texts[] = {"",
                               "plain",
                               "quote \" back \\ slash",
                               "tab\tcr\rlf\n",
                               std::string("nul\0x", 5),
                               "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"};
  for (const std::string& t : texts) {
    json::Value v;
    ASSERT_TRUE(json::Parse(json::Quote(t), &v)) << json::Quote(t);
    EXPECT_EQ(v.string, t);
  }
  json::Value v;
  ASSERT_TRUE(json::Parse(R"("\u00e9\ud83d\ude00")", &v));
  EXPECT_EQ(v.string, "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Json, BrokenTextIsRefusedWithItsPlace) {
  const char* bad[] = {"",    "{",          "[1,]", "{\"a\" 1}", "\"open", "tru",
                       "1 2", "{\"a\": [}", "inf",  "nan",       "1e999"};
  for (const char* t : bad) {
    json::Value v;
    std::string error;
    EXPECT_FALSE(json::Parse(t, &v, &error)) << t;
    EXPECT_NE(error.find("offset "), std::string::npos) << t << ": " << error;
  }
}

TEST(Json, SettingsRoundTrip) {
  RunSettings s = RunSettings::FirstRun();
  s.texts["Ed_XDest"] = "  1,5 \"x\"";
  s.switches[static_cast<size_t>(Switch::CB_UseLast)] = true;
  s.control_mode = 1;
  s.pini[2][1] = "0.5";
  json::Value v;
  ASSERT_TRUE(json::Parse(s.ToJson(), &v));
  RunSettings back;
  ASSERT_TRUE(RunSettings::FromJson(v, &back, nullptr));
  EXPECT_EQ(back.texts, s.texts);
  EXPECT_EQ(back.switches, s.switches);
  EXPECT_EQ(back.control_mode, 1);
  EXPECT_EQ(back.pini, s.pini);
}

}  // namespace
}  // namespace pellox
