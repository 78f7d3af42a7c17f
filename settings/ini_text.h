#pragma once
// The INI grammar of "config.ini" without Qt: section headers, "key=value" lines and the
// value quoting that the window's settings writer uses. The window's IniFile parses its
// lines through these functions, so the two can never disagree on what a line means.
// Limits: keys are matched ignoring ASCII case only; text is taken as UTF-8 bytes.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellox::ini {

// The largest settings file read (config.ini, Pini.ini), the window's own limit: no such
// file is anywhere near it (the window's are a few kilobytes).
inline constexpr size_t kMaxFileSize = 1024 * 1024;

// Reads all of a settings file into `text`, with the window's limits: a regular file only
// (not a directory, device or pipe, which are never opened), kMaxFileSize bytes at most.
enum class ReadStatus { kOk, kMissing, kFailed };
// kMissing when nothing is at `path`; kFailed with `error` (naming the path and the reason)
// when something is there and cannot be read within those limits.
ReadStatus ReadSettingsFile(const std::string& path, std::string* text, std::string* error);

// Removes the blanks QString::trimmed removes (ASCII white space, NEL, no-break space and
// the Unicode space separators) from both ends of UTF-8 text.
std::string_view Trim(std::string_view text);

// "[name]" with blanks around the brackets and around the name, maybe followed by a
// comment ("[Main] ; note"); false for any other line.
bool ParseHeader(std::string_view line, std::string* name);

// "key=value": false for blank lines, comments (";", "#"), headers and lines without "=" or
// with an empty key. `raw_value` is everything after the first "=", untrimmed.
bool SplitEntry(std::string_view line, std::string* key, std::string* raw_value);

// The value a raw text stands for: trimmed, then unquoted when it is a well-formed quoted
// value ("..." with the escapes \\ \" \n \r and no bare quote inside).
std::string DecodeValue(std::string_view raw);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// "section\nkey" with ASCII letters in lower case: sections and keys are matched so.
std::string Fold(std::string_view section, std::string_view key);

// One line of an INI text as the grammar reads it.
struct Line {
  enum class Kind { kBlank, kHeader, kEntry, kUnreadable };  // kBlank: comments too
  Kind kind = Kind::kBlank;
  int number = 0;         // from 1
  std::string_view text;  // without its line end
  std::string_view eol;   // "\n", "\r\n", "\r"; empty for a last line without one
  std::string name;       // kHeader: the section's name
  std::string key, raw;   // kEntry: the key and the raw value after the first "="
  bool first = false;     // kEntry: the first entry of its key in its section (the one read)
};

// Reads `data` (after an optional UTF-8 byte order mark) line by line for `on_line`, in
// order, and returns what it could not read, in the window's words: the first unreadable
// line named (with `unread_note` after it), the count of the others; each repeated key
// ("line 7: \"Ed_VMAX_Text\" appears again (first on line 3); the first one is used").
std::vector<std::string> ReadLines(std::string_view data,
                                   const std::function<void(const Line&)>& on_line,
                                   std::string_view unread_note = "");

// A whole INI text read for its values: the first entry of each (section, key) wins, as in
// the window. Line ends LF, CRLF or CR; an optional UTF-8 byte order mark. Blank lines and
// comments are passed over; lines that are not UTF-8, have no "=" or are broken section
// headers, and repeated keys, are passed over and named in Problems().
class IniText {
 public:
  void Parse(std::string_view data);
  // What the last Parse or Load could not read, in the window's words ("line 3 has no
  // \"=\""); the first unreadable line is named, the count of the others follows.
  const std::vector<std::string>& Problems() const { return problems_; }
  // Reads `path` (ReadSettingsFile: a regular file of at most kMaxFileSize bytes); false
  // with `error` when something is there and cannot be read so, true (and empty) when
  // nothing is there.
  bool Load(const std::string& path, std::string* error = nullptr);
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  bool Empty() const { return values_.empty(); }

 private:
  std::map<std::string, std::string> values_;  // folded "section\nkey" -> raw value
  std::vector<std::string> problems_;
};

}  // namespace pellox::ini
