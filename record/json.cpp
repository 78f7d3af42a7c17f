#include "record/json.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pellox::json {

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string Number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest round trip
  return std::string(buf, r.ptr);
}

const Value* Value::Find(std::string_view key) const {
  if (type != Type::Object) return nullptr;
  for (const auto& [k, v] : object)
    if (k == key) return &v;
  return nullptr;
}

double Value::NumberOr(std::string_view key, double fallback) const {
  const Value* v = Find(key);
  return v && v->type == Type::Number ? v->number : fallback;
}

int32_t ClampToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

int32_t Value::IntOr(std::string_view key, int32_t fallback) const {
  const Value* v = Find(key);
  return v && v->type == Type::Number ? ClampToInt32(v->number) : fallback;
}

bool Value::BoolOr(std::string_view key, bool fallback) const {
  const Value* v = Find(key);
  return v && v->type == Type::Bool ? v->boolean : fallback;
}

std::string Value::StringOr(std::string_view key, const std::string& fallback) const {
  const Value* v = Find(key);
  return v && v->type == Type::String ? v->string : fallback;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  bool Document(Value* out, std::string* error) {
    if (!Parse(out, 0) || (Skip(), i_ != t_.size())) {
      if (error_.empty()) error_ = "text after the value";
      if (error) *error = "offset " + std::to_string(i_) + ": " + error_;
      return false;
    }
    return true;
  }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void Skip() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
      ++i_;
  }
  bool Literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return Fail("an unknown word");
    i_ += word.size();
    return true;
  }
  static void Utf8(std::string& s, unsigned long cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool Hex4(unsigned long* cp) {
    if (i_ + 4 > t_.size()) return Fail("a cut-off \\u escape");
    unsigned long v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned long>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned long>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned long>(c - 'A' + 10);
      else
        return Fail("a bad \\u escape");
    }
    *cp = v;
    return true;
  }
  bool String(std::string* s) {
    ++i_;  // the opening quote
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character in a string");
      if (c != '\\') {
        *s += c;
        continue;
      }
      if (i_ >= t_.size()) break;
      const char e = t_[i_++];
      switch (e) {
        case '"':
          *s += '"';
          break;
        case '\\':
          *s += '\\';
          break;
        case '/':
          *s += '/';
          break;
        case 'b':
          *s += '\b';
          break;
        case 'f':
          *s += '\f';
          break;
        case 'n':
          *s += '\n';
          break;
        case 'r':
          *s += '\r';
          break;
        case 't':
          *s += '\t';
          break;
        case 'u': {
          unsigned long cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && t_.substr(i_, 2) == "\\u") {
            i_ += 2;
            unsigned long lo = 0;
            if (!Hex4(&lo)) return false;
            if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          Utf8(*s, cp);
          break;
        }
        default:
          return Fail("a bad escape in a string");
      }
    }
    return Fail("a string that does not end");
  }
  bool Parse(Value* v, int depth) {
    if (depth > 64) return Fail("nested too deep");
    Skip();
    if (i_ >= t_.size()) return Fail("the text ends where a value should be");
    const char c = t_[i_];
    if (c == '{') {
      v->type = Value::Type::Object;
      ++i_;
      Skip();
      if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
      for (;;) {
        Skip();
        if (i_ >= t_.size() || t_[i_] != '"') return Fail("an object key is not a string");
        std::string key;
        if (!String(&key)) return false;
        Skip();
        if (i_ >= t_.size() || t_[i_] != ':') return Fail("no ':' after an object key");
        ++i_;
        Value item;
        if (!Parse(&item, depth + 1)) return false;
        v->object.push_back(Member{std::move(key), std::move(item)});
        Skip();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
        return Fail("an object that does not end");
      }
    }
    if (c == '[') {
      v->type = Value::Type::Array;
      ++i_;
      Skip();
      if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
      for (;;) {
        Value item;
        if (!Parse(&item, depth + 1)) return false;
        v->array.push_back(std::move(item));
        Skip();
        if (i_ < t_.size() && t_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
        return Fail("an array that does not end");
      }
    }
    if (c == '"') {
      v->type = Value::Type::String;
      return String(&v->string);
    }
    if (c == 't') return v->type = Value::Type::Bool, v->boolean = true, Literal("true");
    if (c == 'f') return v->type = Value::Type::Bool, v->boolean = false, Literal("false");
    if (c == 'n') return v->type = Value::Type::Null, Literal("null");
    v->type = Value::Type::Number;
    if (c != '-' && (c < '0' || c > '9')) return Fail("not a value");
    const auto r = std::from_chars(t_.data() + i_, t_.data() + t_.size(), v->number);
    if (r.ec != std::errc() || r.ptr == t_.data() + i_ || !std::isfinite(v->number))
      return Fail("not a value");
    i_ = static_cast<size_t>(r.ptr - t_.data());
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
  std::string error_;
};

}  // namespace

bool Parse(std::string_view text, Value* out, std::string* error) {
  *out = Value();
  return Parser(text).Document(out, error);
}

}  // namespace pellox::json
