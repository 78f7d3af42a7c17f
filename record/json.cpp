#include "record/json.h"

#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

namespace pellox::json {

std::string Dump(const Value& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {
// Thrown from inside the library's parser to stop it at the first value a recording may not
// hold.
struct Refused {
  std::string why;
};

// The library's message without its own prefix ("[json.exception...] parse error at line
// 1, column 5: ").
std::string Reason(const char* what) {
  const std::string w = what;
  size_t p = w.find("column ");
  p = p == std::string::npos ? w.find("] ") : w.find(": ", p);
  return p == std::string::npos ? w : w.substr(p + 2);
}
}  // namespace

bool Parse(std::string_view text, Value* out, std::string* error) {
  constexpr int kMaxDepth = 64;
  // The library keeps an object's members in a list it searches for each new key, so a
  // hostile record of a million fields would take hours; ours have at most about 60.
  constexpr size_t kMaxFields = 256;
  // The keys of each object being read, innermost last: a key given twice is damage.
  std::vector<std::vector<std::string>> keys;
  const auto check = [&](int depth, nlohmann::json::parse_event_t event, Value& parsed) {
    using E = nlohmann::json::parse_event_t;
    if ((event == E::object_start || event == E::array_start) && depth >= kMaxDepth)
      throw Refused{"nested too deep"};
    if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end && !keys.empty()) {
      keys.pop_back();
    } else if (event == E::key && !keys.empty()) {
      if (keys.back().size() >= kMaxFields)
        throw Refused{"an object of more than " + std::to_string(kMaxFields) + " fields"};
      const std::string& key = parsed.get_ref<const std::string&>();
      for (const std::string& k : keys.back())
        if (k == key) throw Refused{"\"" + key.substr(0, 40) + "\" twice in one object"};
      keys.back().push_back(key);
    }
    return true;
  };
  std::string why;
  try {
    *out = Value::parse(text.begin(), text.end(), check);
    return true;
  } catch (const Refused& r) {
    why = r.why;
  } catch (const nlohmann::json::parse_error& e) {
    why = "offset " + std::to_string(e.byte) + ": " + Reason(e.what());
  } catch (const nlohmann::json::exception& e) {  // a number too large for a double
    why = Reason(e.what());
  }
  if (error) *error = why;
  *out = Value();
  return false;
}

double Number(const Value& v) { return v.get<double>(); }

const Value* Find(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

int32_t ClampToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace pellox::json
