#pragma once
// Just enough JSON for recordings: writing strings and numbers that read back exactly, and
// a small parser for the events a replay reads back.
// Limits: numbers are doubles; nesting depth up to 64; no comments or trailing commas.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellox::json {

// A quoted JSON string: ", \ and control characters escaped, UTF-8 passed through.
std::string Quote(std::string_view text);
// The shortest decimal text that reads back as the same double; null for NaN or infinity.
std::string Number(double v);

struct Member;

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> array;
  std::vector<Member> object;  // in the order written

  const Value* Find(std::string_view key) const;  // nullptr when absent or not an object
  double NumberOr(std::string_view key, double fallback) const;
  // A number as a 32-bit integer: truncated, clamped to the type's range.
  int32_t IntOr(std::string_view key, int32_t fallback) const;
  bool BoolOr(std::string_view key, bool fallback) const;
  std::string StringOr(std::string_view key, const std::string& fallback) const;
};

// One key and its value of an object (a struct of its own, not a std::pair, which some
// standard libraries refuse to instantiate while Value is still incomplete).
struct Member {
  std::string key;
  Value value;
};

// `v` truncated to a 32-bit integer and clamped to its range (0 for NaN).
int32_t ClampToInt32(double v);

// False with `error` ("offset N: reason") when `text` is not one JSON value.
bool Parse(std::string_view text, Value* out, std::string* error = nullptr);

}  // namespace pellox::json
