/*
 * Pins down how numbers become text and text becomes numbers, plus rounding and angle wrapping.
 * Reading must give the same result whatever the process locale, and a refused text comes back
 * quoted, and cut if long, in the EConvertError message. The display forms are checked against
 * fixed strings first and then against snprintf.
 */
#include "common/numtext.h"

#include <gtest/gtest.h>

#include <clocale>

#include "common/errors.h"
#include "common/geometry.h"

namespace pellox {
namespace {

TEST(NumText, ConversionAcceptsDecimalsOnlyUnderEveryLocale) {
  // A comma locale must not change how "." texts are read, nor what is out of range
  // (scripts/install-deps.sh generates de_DE.UTF-8).
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    // setlocale returns null and changes nothing when the locale is missing, so without this check
    // the second pass would just repeat the "C" one.
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale << " is not installed";
    struct Case {
      const char* text;
      double value;
    } good[] = {{"0.04105", 0.04105},
                {"-2", -2},
                {"+3.5", 3.5},
                {".5", 0.5},
                {"5.", 5},
                {"1e-3", 1e-3},
                {" 7 ", 7},
                {"1E2", 100},
                {"1e-400", 0},
                {"-2.5e-999", 0},
                {"123456789e-400", 0},
                {"0.0000000001e310", 1e300},
                {"0e99999", 0},
                {"1e308", 1e308}};
    // Range is judged on the value and not on the exponent alone: 0.0000000001e310 is 1e300 and
    // fits, and 0e99999 is plain 0. Values too small for a double, such as 1e-400, read as 0 and
    // are no error.
    for (const auto& c : good) EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.value) << c.text;
    // The reverse of the small values: too large is an error. 1000e306 is 1e309, above the largest
    // double, although its exponent alone would fit.
    for (const char* bad : {"abc", "", "1,5", "inf", "nan", "0x10", "1e", "--1", "1.2.3", "1e999",
                            "1.5e400", "-1.5e400", "1000e306", "1e99999999999999999999"}) {
      // A try block instead of EXPECT_THROW, since the message is compared too.
      try {
        StrToFloat(bad);
        ADD_FAILURE() << bad << " under " << locale;
      } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "\"" + std::string(bad) + "\" is an invalid float");
      }
    }
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

TEST(NumText, QuotedTextIsCutToAReadableLength) {
  const std::string forty(40, 'x');
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", ""},
      {forty, forty},                   // exactly the limit: whole
      {forty + "y", forty + "\u2026"},  // one more: cut with an ellipsis
      {std::string(39, 'a') + "\u00e9\u00e9",
       std::string(39, 'a') + "\u00e9\u2026"},  // whole chars
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.text), c.quoted) << c.text;
  // A huge cell text gives a short message, not one the size of the text.
  try {
    StrToFloat(std::string(5'000'000, 'z'));
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "\"" + std::string(40, 'z') + "\u2026\" is an invalid float");
  }
}

TEST(NumText, DisplayForms) {
  EXPECT_EQ(FloatToStr(90), "90");
  EXPECT_EQ(FloatToStr(0.1), "0.1");
  EXPECT_EQ(FloatToStr(1.0 / 3), "0.333333333333333");
  // The sign of a negative zero is not shown.
  EXPECT_EQ(FloatToStr(-0.0), "0");
  EXPECT_EQ(FloatToStrSci(0.1), "1.00E-01");
  EXPECT_EQ(FloatToStrSci(90), "9.00E+01");
  EXPECT_EQ(FloatToStrSci(0.12345), "1.23E-01");
  EXPECT_EQ(FloatToStrSci(0), "0.00E+00");
  EXPECT_EQ(Format("%6.4g, %6.4g, %d", {0.05, 1.234567, 3}), "  0.05,  1.235, 3");
  // Three significant digits round the value to 1, which is then padded to width 2.
  EXPECT_EQ(Format("%2.3g", {1.0000000001}), " 1");
  EXPECT_EQ(Format("[%d] %2g : %2g (%2g)\r\n", {4, 350.0, 10.0, -340.0}),
            "[4] 350 : 10 (-340)\r\n");
  EXPECT_EQ(IntToHex(0x1032, 4), "1032");
  EXPECT_EQ(IntToHex(0x20, 4), "0020");
}

TEST(NumText, RoundingTiesToEven) {
  struct Case {
    double v;
    int r;
  } cases[] = {{50.5, 50}, {51.5, 52}, {-0.5, 0}, {-1.5, -2}, {0.49, 0}, {-0.2, 0}, {2.6, 3}};
  // A tie goes to the even neighbour: 50.5 gives 50, but 51.5 gives 52.
  for (const auto& c : cases) EXPECT_EQ(RoundEven(c.v), c.r) << c.v;
  // 1e12 does not fit a 32-bit int, so it throws and does not wrap.
  EXPECT_THROW(RoundEven(1e12), EFloatError);
}

TEST(Geometry, NormalizeAngleKeepsPiAndMovesMinusPi) {
  EXPECT_EQ(NormalizeAngle(kPi), kPi);
  EXPECT_EQ(NormalizeAngle(-kPi), kPi);
  // 3.2 is just above pi, so one full turn is taken off and the result is about -3.083.
  EXPECT_NEAR(NormalizeAngle(3.2), 3.2 - k2Pi, 1e-15);
  EXPECT_NEAR(NormalizeAngle(3 * kPi / 2), -kPi / 2, 1e-15);
  // Huge angles end too (a plain loop would never change them).
  const double huge = NormalizeAngle(1e20);
  // The range is half open: pi belongs to it, -pi does not.
  EXPECT_TRUE(huge > -kPi && huge <= kPi);
  EXPECT_TRUE(std::isnan(NormalizeAngle(std::nan(""))));
}

}  // namespace
}  // namespace pellox

namespace pellox {
namespace {

// The display forms must read exactly as printf's %.2E and %.*g would write them.
TEST(NumText, FormsMatchPrintf) {
  const double values[] = {0.1,
                           -0.1,
                           1e-300,
                           123456.789,
                           -9.995,
                           9.995,
                           5e-5,
                           1e15,
                           1e16,
                           3.14159265358979,
                           -2.5e-7,
                           0.5,
                           1234567890123456789.0};
  for (double v : values) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2E", v);
    EXPECT_EQ(FloatToStrSci(v), buf) << v;
    std::snprintf(buf, sizeof buf, "%.4g", v);
    std::string c = buf;
    const size_t e = c.find('e');
    // Only forms without an exponent are compared, because FormatG writes exponents its own way:
    // 1234567 comes out as 1.235E6 in a trajectory line, where printf gives 1.235e+06.
    if (e == std::string::npos) {
      EXPECT_EQ(FormatG(v, 0, 4), c) << v;
    }
  }
}

}  // namespace
}  // namespace pellox
