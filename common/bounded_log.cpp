/*
 * Counts lines and drops whole ones from the front while either limit is exceeded. Trim takes its
 * starting count from LineCount, and both treat LF, CR and CR LF as one break each, so the running
 * count stays in step with the text.
 */
#include "common/bounded_log.h"

namespace pellox {

size_t BoundedLog::LineCount() const {
  size_t lines = 0;
  for (size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n')))
      ++lines;
  }
  // An empty text is treated as ending in a break and counts zero lines.
  const char last = text_.empty() ? '\n' : text_.back();
  if (last != '\n' && last != '\r') ++lines;
  return lines;
}

size_t BoundedLog::FirstLineLength() const {
  for (size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n') return i + 1;
    if (text_[i] == '\r') return (i + 1 < text_.size() && text_[i + 1] == '\n') ? i + 2 : i + 1;
  }
  return text_.size();
}

void BoundedLog::Trim() {
  // Counting once and then erasing in one go keeps a long burst linear in its length.
  size_t lines = LineCount();
  size_t cut = 0;
  size_t size = text_.size();
  std::string_view rest(text_);
  while (lines > kMaxLines || size > kMaxChars) {
    size_t len = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\n') {
        len = i + 1;
        break;
      }
      if (rest[i] == '\r') {
        len = (i + 1 < rest.size() && rest[i + 1] == '\n') ? i + 2 : i + 1;
        break;
      }
    }
    // With no break left, the rest goes whole: a lone line of 1200 characters leaves the log
    // empty.
    if (len == 0) len = rest.size();
    rest.remove_prefix(len);
    cut += len;
    size -= len;
    --lines;
    if (rest.empty()) {
      lines = 0;
      break;
    }
  }
  if (cut) text_.erase(0, cut);
}

}  // namespace pellox
