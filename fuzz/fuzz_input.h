#pragma once
// Reads a fuzz input from the front as small choices and texts; once it is used up every
// choice is 0 and every text empty, so any input, however short, is a complete case.
// Limits: no floating-point draws beyond what the callers build from integers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellox::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : p_(reinterpret_cast<const char*>(data)), n_(size) {}

  bool Empty() const { return n_ == 0; }
  size_t Left() const { return n_; }

  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return static_cast<uint8_t>(*p_++);
  }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  bool Bool() { return Byte() & 1; }
  // lo..hi inclusive (hi - lo below 65536).
  int Int(int lo, int hi) {
    return lo + static_cast<int>(U16() % static_cast<unsigned>(hi - lo + 1));
  }
  template <class T, size_t N>
  const T& Pick(const T (&options)[N]) {
    return options[U16() % N];
  }

  // A text of up to `max` bytes: a length byte, then the bytes.
  std::string Text(size_t max) {
    const size_t len = std::min<size_t>(Byte() % (max + 1), n_);
    std::string s(p_, len);
    p_ += len;
    n_ -= len;
    return s;
  }
  std::string_view Rest() {
    std::string_view s(p_, n_);
    p_ += n_;
    n_ = 0;
    return s;
  }

 private:
  const char* p_;
  size_t n_;
};

}  // namespace pellox::fuzz
