#pragma once
// JSON of recordings, on the nlohmann library: objects keep the order they were written in,
// text is written as one line, and reading is strict about what a recording may hold.
// Limits: nesting depth up to 64, at most 256 fields in one object; a key given twice in one
// object is refused (the library alone would keep the last); texts that are not UTF-8 are written
// with U+FFFD in place of the bad bytes (JSON holds no raw bytes). Headers name json::Value through
// the library's declarations only; code that builds or reads values includes <nlohmann/json.hpp> as
// well.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace pellox::json {

using Value = nlohmann::ordered_json;

// One line of JSON text; a NaN or infinity is written as null.
std::string Dump(const Value& v);

// False with `error` ("offset N: reason", or the reason alone for a key given twice or a
// value nested too deep) when `text` is not one JSON value.
bool Parse(std::string_view text, Value* out, std::string* error = nullptr);

// The member `key` of an object; nullptr when absent or `v` is not an object.
const Value* Find(const Value& v, std::string_view key);

// `v` as a double when it is a number (of any of the library's kinds).
double Number(const Value& v);

// `v` truncated to a 32-bit integer and clamped to its range (0 for NaN).
int32_t ClampToInt32(double v);

}  // namespace pellox::json
