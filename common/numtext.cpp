#include "common/numtext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/errors.h"
#include "common/fp.h"

namespace pellox {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of the leading non-zero digit of a decimal text that follows the grammar
// below (with at least one such digit), saturated far beyond the double range.
long long DecimalExponent(std::string_view s) {
  constexpr long long kBig = 1'000'000'000;
  long long lead = 0;  // power of ten of the first non-zero digit, from the mantissa
  bool found = false, after_point = false;
  long long int_digits = 0, frac_zeros = 0;
  size_t p = 0;
  for (; p < s.size() && s[p] != 'e' && s[p] != 'E'; ++p) {
    if (s[p] == '.') {
      after_point = true;
    } else if (!found && s[p] == '0') {
      if (after_point) ++frac_zeros;
    } else if (!found) {
      found = true;
      if (after_point)
        lead = -(frac_zeros + 1);
      else
        int_digits = 1;
    } else if (!after_point) {
      int_digits = std::min(int_digits + 1, kBig);
    }
  }
  if (found && int_digits > 0) lead = int_digits - 1;
  long long exp = 0;
  if (p < s.size()) {
    ++p;
    bool neg = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
    for (; p < s.size(); ++p) exp = std::min(exp * 10 + (s[p] - '0'), kBig);
    if (neg) exp = -exp;
  }
  return lead + exp;
}

// Checks the grammar [+-](digits[.digits]|.digits)([eE][+-]digits) before parsing, so
// that from_chars never sees "inf", "nan" or hexadecimal forms.
bool ParseDecimal(std::string_view s, double& out) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  s = s.substr(b, e - b);
  if (s.empty()) return false;
  size_t p = 0;
  bool neg = false;
  if (s[p] == '+' || s[p] == '-') neg = s[p++] == '-';
  size_t int_digits = 0, frac_digits = 0;
  while (p < s.size() && IsDigit(s[p])) ++p, ++int_digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && IsDigit(s[p])) ++p, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    size_t exp_digits = 0;
    while (p < s.size() && IsDigit(s[p])) ++p, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (p != s.size()) return false;
  std::string_view body = s.substr(s[0] == '+' || s[0] == '-' ? 1 : 0);
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow as out of range too: a tiny value is simply 0, a huge one
    // is no number. Which of the two it is shows in the decimal exponent alone (no C library
    // call here: strtod would read "1.5e400" as 1 under a locale whose separator is ",").
    if (DecimalExponent(body) > 0) return false;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  out = neg ? -v : v;
  return true;
}

// Rewrites C's exponent "e+20"/"e-05" as "E20"/"E-5".
std::string PascalExponent(const std::string& c) {
  size_t e = c.find('e');
  if (e == std::string::npos) return c;
  std::string mant = c.substr(0, e);
  char sign = c[e + 1];
  std::string digits = c.substr(e + 2);
  size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string::npos ? "0" : digits.substr(nz);
  return mant + "E" + (sign == '-' ? "-" : "") + digits;
}

}  // namespace

bool TryStrToFloat(std::string_view text, double& value) { return ParseDecimal(text, value); }

std::string QuoteText(std::string_view text) {
  // Walk kQuotedTextMax characters: a UTF-8 continuation byte (10xxxxxx) never starts one.
  size_t pos = 0;
  for (size_t chars = 0; pos < text.size(); ++chars) {
    if (chars == kQuotedTextMax) return std::string(text.substr(0, pos)) + "\u2026";
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text);
}

double StrToFloat(std::string_view text) {
  double v = 0;
  if (!ParseDecimal(text, v)) {
    throw EConvertError("\"" + QuoteText(text) + "\" is an invalid float");
  }
  return v;
}

std::string FormatG(double v, int width, int precision) {
  std::string s;
  if (std::isnan(v)) {
    s = "Nan";
  } else if (std::isinf(v)) {
    s = v > 0 ? "+Inf" : "-Inf";
  } else {
    if (v == 0) v = 0;  // no "-0"
    // to_chars in the general format is printf's %.*g, without locale or allocation.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general,
                           precision < 1 ? 1 : precision);
    s = PascalExponent(std::string(buf, r.ptr));
  }
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string FloatToStrSci(double v) {
  if (v == 0) v = 0;
  // printf's %.2E: to_chars writes the same digits with a lower-case e.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 2);
  std::string s(buf, r.ptr);
  for (char& c : s) {
    if (c == 'e') c = 'E';
    if (c == 'n' || c == 'a' || c == 'i' || c == 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

int32_t RoundEven(double v) {
  if (!std::isfinite(v)) throw EFloatError(kInvalidOp);
  double f = std::floor(v);
  double diff = v - f;
  double r;
  if (diff > 0.5) {
    r = f + 1;
  } else if (diff < 0.5) {
    r = f;
  } else {
    r = std::fmod(f, 2.0) == 0 ? f : f + 1;
  }
  if (r > 2147483647.0 || r < -2147483648.0) throw EFloatError(kInvalidOp);
  return static_cast<int32_t>(r);
}

std::string IntToHex(int64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t p = 0; p < fmt.size(); ++p) {
    char c = fmt[p];
    if (c != '%') {
      out += c;
      continue;
    }
    if (p + 1 < fmt.size() && fmt[p + 1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    int width = 0, precision = -1;
    size_t q = p + 1;
    while (q < fmt.size() && IsDigit(fmt[q])) width = width * 10 + (fmt[q++] - '0');
    if (q < fmt.size() && fmt[q] == '.') {
      precision = 0;
      ++q;
      while (q < fmt.size() && IsDigit(fmt[q])) precision = precision * 10 + (fmt[q++] - '0');
    }
    if (q >= fmt.size() || arg == args.end()) {
      out += fmt.substr(p);
      break;
    }
    std::string piece;
    if (fmt[q] == 'd') {
      int64_t i = arg->is_int ? arg->i : static_cast<int64_t>(RoundEven(arg->d));
      piece = std::to_string(i);
      if (static_cast<int>(piece.size()) < width) piece.insert(0, width - piece.size(), ' ');
    } else {
      double d = arg->is_int ? static_cast<double>(arg->i) : arg->d;
      piece = FormatG(d, width, precision < 0 ? 15 : precision);
    }
    out += piece;
    ++arg;
    p = q;
  }
  return out;
}

}  // namespace pellox
