/*
 * Implements the INI grammar from single lines up to whole files. ReadLines splits a text and has
 * ClassifyLine sort each line, with the help of ParseHeader and SplitEntry, before passing it to a
 * callback. IniText::Load gets the file through ReadSettingsFile and hands the text to Parse,
 * which keeps the raw value of the first entry for each folded section and key. Quoting is undone
 * late: Value looks up the folded key and runs DecodeValue on what is stored.
 */
#include "settings/ini_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pellox::ini {

namespace {

// Length of the blank UTF-8 sequence starting at p (0 when it is not one).
size_t BlankAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Gives 0 past the end, which matches no continuation byte, so a sequence cut off by the end of
  // the text is not taken for a blank.
  const auto at = [&](size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // NEL, no-break space
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && at(1) == 0x80) {
    const unsigned d = at(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Start of the blank sequence that ends just before `end`, or `end` when there is none.
size_t BlankBefore(std::string_view s, size_t end) {
  // Tries each length and accepts it only when a blank of just that length starts there. In "x"
  // followed by C2 A0, length 1 sees A0 alone and fails, length 2 sees the whole no-break space
  // and returns 1. The test len <= end keeps end - len from wrapping.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (BlankAt(s, end - len) == len) return end - len;
  }
  return end;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  size_t b = 0;
  while (b < text.size()) {
    const size_t n = BlankAt(text, b);
    if (n == 0) break;
    b += n;
  }
  size_t e = text.size();
  while (e > b) {
    const size_t p = BlankBefore(text, e);
    if (p == e) break;
    e = p;
  }
  return text.substr(b, e - b);
}

bool ParseHeader(std::string_view line, std::string* name) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() != '[') return false;
  // The first "]" ends the name, and only a comment may follow it: "[Main] ; note" gives "Main",
  // "[a]b" is refused and "[]" is a header with an empty name.
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  const std::string_view rest = Trim(t.substr(close + 1));
  if (!rest.empty() && rest.front() != ';' && rest.front() != '#') return false;
  if (name) *name = std::string(Trim(t.substr(1, close - 1)));
  return true;
}

// Collects the bits of each sequence while checking its continuation bytes: E2 82 AC starts with
// 2, then becomes 0x82 and 0x20AC. The lead bytes C0 and C1 could only start overlong forms, and
// F5 and up would pass U+10FFFF, so the branches leave them out.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool SplitEntry(std::string_view line, std::string* key, std::string* raw_value) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return false;
  // Searched in the whole line and not in the trimmed `t`, so the raw value keeps its blanks. Only
  // the first "=" splits: "a=b=c" gives the key "a" and the raw value "b=c".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view k = Trim(line.substr(0, eq));
  if (k.empty()) return false;
  if (key) *key = std::string(k);
  if (raw_value) *raw_value = std::string(line.substr(eq + 1));
  return true;
}

std::string DecodeValue(std::string_view raw) {
  const std::string_view t = Trim(raw);
  // Whatever breaks the quoting rules comes back trimmed but with its quotes, never half decoded.
  // The size test matters because a lone quote is both front and back.
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::string(t);
  std::string out;
  out.reserve(t.size());
  const size_t last = t.size() - 1;  // the closing quote
  for (size_t i = 1; i < last; ++i) {
    const char c = t[i];
    if (c == '"') return std::string(t);  // a bare quote inside: not our quoting
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= last) return std::string(t);
    switch (t[++i]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::string(t);
    }
  }
  return out;
}

std::string Fold(std::string_view section, std::string_view key) {
  std::string f;
  f.reserve(section.size() + key.size() + 1);
  for (char c : section) f += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // A line feed cannot be part of a name or key that ReadLines found, so the two parts cannot run
  // together into the text of another pair.
  f += '\n';
  for (char c : key) f += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return f;
}

namespace {

// What a line is; an unreadable one gets the reason in `name`.
Line::Kind ClassifyLine(std::string_view line, std::string* name, std::string* key,
                        std::string* raw) {
  size_t b = 0, e = line.size();  // blanks of the line's structure: spaces and tabs
  while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
  while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
  const std::string_view t = line.substr(b, e - b);
  // Tested before the UTF-8 check, so a comment in another encoding is passed over without a
  // complaint.
  if (t.empty() || t.front() == ';' || t.front() == '#') return Line::Kind::kBlank;
  if (!IsValidUtf8(line)) {
    *name = "is not UTF-8 text";
  } else if (ParseHeader(line, name)) {
    return Line::Kind::kHeader;
  } else if (SplitEntry(line, key, raw)) {
    return Line::Kind::kEntry;
  } else {
    *name = t.front() == '[' ? "is not a section header" : "has no \"=\"";
  }
  return Line::Kind::kUnreadable;
}

}  // namespace

std::vector<std::string> ReadLines(std::string_view data,
                                   const std::function<void(const Line&)>& on_line,
                                   std::string_view unread_note) {
  std::vector<std::string> problems;
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  std::string section;
  std::map<std::string, int> first_line;  // folded key -> line of its first entry
  int unread = 0;
  // The callback sees this one object changed for each line, and its text and eol are views into
  // `data`, so a callback must copy what it wants to keep.
  Line line;
  size_t start = 0;
  while (start < data.size()) {
    ++line.number;
    size_t end = start;
    while (end < data.size() && data[end] != '\n' && data[end] != '\r') ++end;
    line.text = data.substr(start, end - start);
    // "\r\n" has to count as one end: for "a\r\nb" `end` is 1, the length 2 and the next line
    // starts at 3. Taken as two ends it would add an empty line and shift the numbers.
    const size_t eol = end == data.size()                                                      ? 0
                       : (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2
                                                                                               : 1;
    line.eol = data.substr(end, eol);
    start = end + eol;
    line.kind = ClassifyLine(line.text, &line.name, &line.key, &line.raw);
    if (line.kind == Line::Kind::kHeader) section = line.name;
    if (line.kind == Line::Kind::kEntry) {
      // emplace does not replace an existing entry, so `seen` points at the first line with this
      // key and `first` tells whether this is it. The section's name is part of the key, so a
      // header that appears again continues the same section.
      const auto [seen, first] = first_line.emplace(Fold(section, line.key), line.number);
      line.first = first;
      if (!first)
        problems.push_back("line " + std::to_string(line.number) + ": \"" + line.key +
                           "\" appears again (first on line " + std::to_string(seen->second) +
                           "); the first one is used");
    }
    if (line.kind == Line::Kind::kUnreadable && unread++ == 0)
      // The first such line is named; a binary file would otherwise give thousands.
      problems.push_back("line " + std::to_string(line.number) + " " + line.name +
                         std::string(unread_note));
    on_line(line);
  }
  if (unread > 1) problems.push_back(std::to_string(unread - 1) + " more lines could not be read");
  return problems;
}

void IniText::Parse(std::string_view data) {
  values_.clear();
  std::string section;
  problems_ = ReadLines(data, [&](const Line& line) {
    if (line.kind == Line::Kind::kHeader) section = line.name;
    if (line.kind == Line::Kind::kEntry && line.first)
      values_.emplace(Fold(section, line.key), line.raw);
  });
}

ReadStatus ReadSettingsFile(const std::string& path, std::string* text, std::string* error) {
  text->clear();
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return ReadStatus::kFailed;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ReadStatus::kMissing;
    return fail("Cannot read " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file: not read");
  // Not blocking on open, in case a pipe took the file's place since the look above.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("Cannot read " + path + ": " + std::strerror(errno));
  const auto too_big = [&](double bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", bytes / (1024 * 1024));
    return fail(path + " is " + size + " MB, more than a settings file can be (" +
                std::to_string(kMaxFileSize / (1024 * 1024)) + " MB): not read");
  };
  ReadStatus result = ReadStatus::kOk;
  // Looks at the opened file itself, as the path may have been given to another file since stat.
  // Its size is the one compared with the limit.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = fail(path + " is not a regular file: not read");
  } else if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    result = too_big(static_cast<double>(st.st_size));
  } else {
    // At most one byte past the limit, so that a file that grew since is refused too.
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = fail("Cannot read " + path + ": " + std::strerror(errno));
        break;
      }
      if (n == 0) break;
      text->append(buf, static_cast<size_t>(n));
      if (text->size() > kMaxFileSize) {
        result = too_big(static_cast<double>(text->size()));
        break;
      }
    }
  }
  ::close(fd);
  // A read that fails halfway has already filled part of the text, which a caller could mistake
  // for the file.
  if (result != ReadStatus::kOk) text->clear();
  return result;
}

bool IniText::Load(const std::string& path, std::string* error) {
  // Cleared before reading, so a failed or missing file leaves nothing set and does not keep the
  // values of an earlier load.
  values_.clear();
  problems_.clear();
  std::string text;
  switch (ReadSettingsFile(path, &text, error)) {
    case ReadStatus::kMissing:
      return true;  // no file: nothing set
    case ReadStatus::kFailed:
      return false;
    case ReadStatus::kOk:
      break;
  }
  Parse(text);
  return true;
}

std::optional<std::string> IniText::Value(std::string_view section, std::string_view key) const {
  const auto it = values_.find(Fold(section, key));
  // nullopt means the key is not there; an entry "key=" is found and gives an empty string.
  if (it == values_.end()) return std::nullopt;
  return DecodeValue(it->second);
}

}  // namespace pellox::ini
