// JSON of recordings: numbers and texts read back exactly; broken or ambiguous text is
// refused with a reason.
#include "record/json.h"
#include "record/settings_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "settings/run_settings.h"

namespace pellox {
namespace {

// Checks the JSON layer by sending values through Dump and Parse and comparing what comes back.
// Numbers and texts go first, then texts that Parse has to refuse, each paired with a fragment its
// error must contain, then inputs sitting exactly on the depth and field limits. The last test
// takes the same path one level up, turning a RunSettings into JSON text and back.
TEST(Json, NumbersAndTextsReadBackExactly) {
  const double numbers[] = {0.0, -0.0, 0.1, 1.0 / 3.0, -2.5e-300, 1.7976931348623157e308, 4105e-5};
  for (double d : numbers) {
    json::Value v;
    ASSERT_TRUE(json::Parse(json::Dump(d), &v)) << json::Dump(d);
    EXPECT_EQ(json::Number(v), d) << json::Dump(d);
    // -0.0 == 0.0 holds, so the comparison above would miss a lost minus sign; the sign bit shows
    // it.
    EXPECT_EQ(std::signbit(json::Number(v)), std::signbit(d)) << json::Dump(d);
  }
  // JSON has no number for NaN or infinity, so both become null and the text stays parseable.
  EXPECT_EQ(json::Dump(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json::Dump(std::numeric_limits<double>::infinity()), "null");
  // The text with a NUL passes its length, 5, because construction from a bare literal would stop
  // after "nul".
  const std::string texts[] = {"",
                               "plain",
                               "quote \" back \\ slash",
                               "tab\tcr\rlf\n",
                               std::string("nul\0x", 5),
                               "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"};
  for (const std::string& t : texts) {
    json::Value v;
    ASSERT_TRUE(json::Parse(json::Dump(t), &v)) << json::Dump(t);
    EXPECT_EQ(v.get<std::string>(), t);
  }
  json::Value v;
  // The raw string leaves the escapes for Parse to decode. The surrogate pair d83d, de00 must join
  // into one character: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
  ASSERT_TRUE(json::Parse(R"("\u00e9\ud83d\ude00")", &v));
  EXPECT_EQ(v.get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  // Bytes that are not UTF-8 (a box's text from a file in another encoding) are written as
  // U+FFFD, never as text a reader refuses, and never throw.
  ASSERT_TRUE(json::Parse(json::Dump(std::string("a\xFF"
                                                 "b")),
                          &v));
  EXPECT_EQ(v.get<std::string>(),
            "a\xEF\xBF\xBD"
            "b");
}

// An object of `n` fields "0": 0, "1": 0, ...
std::string Fields(int n) {
  // The comma goes before each field but the first: Fields(2) gives {"0":0,"1":0} and Fields(0)
  // gives {}.
  std::string t = "{";
  for (int i = 0; i < n; ++i) t += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  return t + "}";
}

TEST(Json, BrokenOrAmbiguousTextIsRefusedWithAReason) {
  struct Case {
    std::string text;
    const char* reason;  // part of the error
  };
  // Offsets count from 1, and text that ends early is reported one past its last byte: "{" fails
  // at 2. In "1 2" the second value, at 3, is the error. The repeated "on" counts within one
  // object; the nested "on" is no duplicate.
  const Case cases[] = {
      {"", "offset 1"},
      {"{", "offset 2"},
      {"[1,]", "offset 4"},
      {"{\"a\" 1}", "offset "},
      {"\"open", "offset "},
      {"tru", "offset "},
      {"1 2", "offset 3"},
      {"{\"a\": [}", "offset "},
      {"inf", "offset "},
      {"nan", "offset "},
      {"\"a\xFF\"", "offset "},
      {"1e999", "overflow"},
      {"{\"on\": true, \"x\": {\"on\": 1}, \"on\": false}", "\"on\" twice"},
      {std::string(65, '[') + std::string(65, ']'), "nested too deep"},
      {std::string(1 << 20, '['), "nested too deep"},
      {Fields(257), "more than 256 fields"},
      {Fields(1 << 20), "more than 256 fields"},  // refused at once, not after hours
  };
  for (const Case& c : cases) {
    // Starts as a number so that the null check below proves a failed Parse clears the caller's
    // value.
    json::Value v = 1;
    std::string error;
    EXPECT_FALSE(json::Parse(c.text, &v, &error)) << c.text.substr(0, 40);
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text.substr(0, 40) << ": " << error;
    EXPECT_TRUE(v.is_null());
  }
  // The largest accepted sizes, 64 levels and 256 fields; one more of either is refused above.
  json::Value v;
  EXPECT_TRUE(json::Parse(std::string(64, '[') + std::string(64, ']'), &v));
  EXPECT_TRUE(json::Parse(Fields(256), &v));
}

TEST(Json, SettingsRoundTrip) {
  RunSettings s = RunSettings::FirstRun();
  // Leading spaces, a decimal comma and quotes must survive as typed, with no trimming or number
  // conversion.
  s.texts["Ed_XDest"] = "  1,5 \"x\"";
  s.switches[static_cast<size_t>(Switch::CB_UseLast)] = true;
  s.control_mode = 1;
  s.pini[2][1] = "0.5";
  json::Value v;
  ASSERT_TRUE(json::Parse(json::Dump(SettingsToJson(s)), &v));
  RunSettings back;
  ASSERT_TRUE(SettingsFromJson(v, &back, nullptr));
  EXPECT_EQ(back.texts, s.texts);
  EXPECT_EQ(back.switches, s.switches);
  EXPECT_EQ(back.control_mode, 1);
  EXPECT_EQ(back.pini, s.pini);
}

}  // namespace
}  // namespace pellox
