#pragma once
// Number texts of the window and the logs: "." as the decimal separator whatever the
// system locale, the general and scientific display forms, printf-like log formats.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pellox {

// Parses a decimal number ("1.5", "-2", "3e-4", ".5"; blanks around it are allowed).
// Anything else, an empty text and a value out of the double range throw EConvertError
// with the text "\"<text>\" is an invalid float" (the text as QuoteText gives it).
double StrToFloat(std::string_view text);

// Longest text quoted in a message, in characters (UTF-8 sequences count as one).
inline constexpr size_t kQuotedTextMax = 40;

// `text` for a message: whole if it has at most kQuotedTextMax characters, else its first
// kQuotedTextMax characters and "…", so one huge cell cannot fill the screen.
std::string QuoteText(std::string_view text);

// Like StrToFloat but returns false instead of throwing.
bool TryStrToFloat(std::string_view text, double& value);

// General form: the shortest decimal text with at most `precision` significant digits,
// exponent written as E-5 / E20 when needed, left-padded with blanks to `width`.
std::string FormatG(double v, int width = 0, int precision = 15);

// General form with 15 significant digits (what every display shows).
inline std::string FloatToStr(double v) { return FormatG(v); }

// Scientific form with three significant digits: one tenth reads 1.00E-01.
std::string FloatToStrSci(double v);

// Nearest integer, ties to the even neighbour (50.5 -> 50, 51.5 -> 52).
// Throws EFloatError when the value does not fit in 32 bits or is not finite.
int32_t RoundEven(double v);

// Upper-case hexadecimal, at least `digits` digits (IntToHex).
std::string IntToHex(int64_t v, int digits);

// One argument of Format: an integer (%d) or a double (%g).
struct FmtArg {
  FmtArg(int v) : is_int(true), i(v) {}
  FmtArg(long v) : is_int(true), i(v) {}
  FmtArg(long long v) : is_int(true), i(v) {}
  FmtArg(unsigned v) : is_int(true), i(v) {}
  FmtArg(double v) : is_int(false), d(v) {}
  bool is_int;
  int64_t i = 0;
  double d = 0;
};

// A small printf for log lines: %d, %[width][.precision]g (general form, default
// precision 15) and %%. A %g given an integer prints it; a %d given a double rounds it.
std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args);

}  // namespace pellox
