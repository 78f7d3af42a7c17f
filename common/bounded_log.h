#pragma once
// The text of the rolling debug log: every message is appended as it stands, then whole
// lines are dropped from the front until at most 40 lines and 1000 characters remain.
#include <string>
#include <string_view>

namespace pellox {

class BoundedLog {
 public:
  static constexpr size_t kMaxLines = 40;
  static constexpr size_t kMaxChars = 1000;  // line breaks included

  explicit BoundedLog(std::string initial = {}) : text_(std::move(initial)) { Trim(); }

  // Appends `mess` (no separator added) and trims from the front.
  void Append(std::string_view mess) {
    text_ += mess;
    Trim();
  }
  const std::string& Text() const { return text_; }
  // Lines as a memo counts them: a final line break does not open an empty last line.
  size_t LineCount() const;

 private:
  void Trim();
  // Length of the first line including its break (CR LF, LF or CR), or of the whole text.
  size_t FirstLineLength() const;
  std::string text_;
};

}  // namespace pellox
