#pragma once
// An INI file held in memory line by line: values are read and set by (section, key), and
// saving writes back every line it loaded byte for byte except the entries that were set.
// Limits: the whole file is held in memory; section names and keys are matched without
// regard to ASCII case, as INI files always were. The lines are read by the one INI grammar
// (settings/ini_text.h), the tools' too.
//
// Value quoting (what Save writes, what Value returns):
//   A value is written as it stands (Ed_VMAX_Text=40) unless it would not come back the
//   same: when it has leading or trailing blanks (QString::trimmed's: space, tab, no-break
//   space...), begins with a double quote, or holds a CR or LF. Such a value is written in
//   double quotes, with backslash escapes \\ \" \n \r inside and nothing else escaped:
//     the text [  /dev/ttyUSB0]    is written   Key="  /dev/ttyUSB0"
//     the text ["quoted"]          is written   Key="\"quoted\""
//     the text [two<LF>lines]      is written   Key="two\nlines"
//     the text [C:\dir, "x" = 1]   is written   Key=C:\dir, "x" = 1
//   On reading, the text after the first "=" is trimmed of blanks; if what remains is a
//   well-formed quoted value (opening and closing quote, no bare quote inside, every
//   backslash followed by one of \ " n r) it is unquoted, otherwise it is taken as it stands.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "settings/ini_text.h"

namespace pellox {

class IniFile {
 public:
  IniFile() { Clear(); }

  // The settings files' limit (ini::kMaxFileSize): a bigger one is not read (nor
  // overwritten). Held line by line, a megabyte of short lines already takes some 40 MB.
  static constexpr qint64 kMaxFileSize = static_cast<qint64>(ini::kMaxFileSize);

  // Reads `path` (UTF-8, an optional BOM, LF, CRLF or CR line ends) with the settings
  // files' policy (ini::ReadSettingsFile). A missing file loads as empty and is no error.
  // False (and `error`) when something is there that is no regular file, cannot be read or
  // is larger than kMaxFileSize; the object is then empty.
  bool Load(const QString& path, QString* error = nullptr);

  // The same from bytes in memory. Lines that are neither a section header ("[Main]", a
  // comment may follow), "key=value", a comment nor blank, and lines that are not UTF-8, are
  // kept as they stand but not read; a key that appears again in its section is read the
  // first time only. Problems() says so.
  void Parse(const QByteArray& data);

  // Writes every loaded line and every value set, through a temporary file renamed over
  // `path`, so a crash leaves either the old file or the new one.
  bool Save(const QString& path, QString* error = nullptr) const;

  // What Save writes: every line as loaded, byte for byte (a last line without a line end
  // gets one), except the entries that were set.
  QByteArray ToBytes() const;

  // What the last Load or Parse could not read, one text per problem ("line 3 has no \"=\";
  // it is kept in the file as it stands"); empty for a sound file.
  const QStringList& Problems() const { return problems_; }

  // The value of the first entry `key` in a section named `section` (sections that appear
  // twice are searched in file order); nullopt when there is none. Entries before the first
  // section header belong to the section "".
  std::optional<QString> Value(const QString& section, const QString& key) const;
  bool Contains(const QString& section, const QString& key) const {
    return Value(section, key).has_value();
  }

  // Replaces the value of the entry Value() would read, or adds the entry at the end of the
  // first section of that name (a new section at the end of the file if there is none).
  // False when the key or section name cannot be written in a line of its own (a key that
  // is empty, holds "=" or begins with "[", ";", "#" or U+FEFF, which first in a file would
  // read back as the file's byte order mark; a name with a line break or with
  // blanks at either end; a section name holding "]").
  bool SetValue(const QString& section, const QString& key, const QString& value);

  // The quoting of the comment above, one value at a time.
  static QString EncodeValue(const QString& value);
  static QString DecodeValue(const QString& raw);

 private:
  struct Line {
    QByteArray text;  // the line as read or as rendered, without its line end
    QByteArray eol;   // "\n", "\r\n", "\r"; empty for a last line without one
    bool is_entry = false;
  };
  struct Section {
    QString name;             // "" for the lines before the first header
    std::vector<Line> lines;  // the header line first, except for the leading block
  };
  static QString Fold(const QString& section, const QString& key);
  static bool SplitEntry(const QByteArray& line, QString* key, QString* raw_value);
  int FindSection(const QString& name) const;
  void Clear();

  QByteArray bom_;
  QByteArray eol_ = "\n";  // line end for new lines: the first line end of the file
  std::vector<Section> sections_;
  // Fold(section, key) -> (section index, line index) of the first such entry.
  QHash<QString, std::pair<int, int>> index_;
  QStringList problems_;
};

}  // namespace pellox
