/*
 * Keeps a settings file as its lines, grouped by section, so that changing one value leaves the
 * other lines as they were read. Parse fills the sections and an index from folded section and key
 * to the place of the entry's line; Value and SetValue both find entries through that index.
 * Values are not stored apart but decoded from the line's text at each reading. Save joins the
 * lines again and replaces the file, so edits stay in memory until it is called.
 */
#include "app/settings/ini_file.h"

#include <QSaveFile>

#include "app/settings/utf8_text.h"
#include "settings/ini_text.h"

namespace pellox {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

bool IsBlank(const QByteArray& line) { return line.trimmed().isEmpty(); }

// A leading quote would look like the quoted form, and a line break would split the entry over two
// lines. A quote or backslash further in needs nothing: a"b is written as it stands.
bool NeedsQuotes(const QString& value) {
  return value != value.trimmed() || value.startsWith(u'"') || value.contains(u'\n') ||
         value.contains(u'\r');
}

}  // namespace

// Section 0 must exist afterwards: Parse appends to the last section, and FindSection returns 0
// for the empty name without looking.
void IniFile::Clear() {
  problems_.clear();
  bom_.clear();
  eol_ = "\n";
  sections_.clear();
  sections_.push_back(Section{});  // the lines before the first header
  index_.clear();
}

// Parse, Value and SetValue must all build their index keys here, or an entry stored by one would
// not be found by another.
QString IniFile::Fold(const QString& section, const QString& key) {
  return TextOfBytes(ini::Fold(section.toStdString(), key.toStdString()));
}

bool IniFile::SplitEntry(const QByteArray& line, QString* key, QString* raw_value) {
  std::string k, raw;
  if (!ini::SplitEntry(std::string_view(line.constData(), line.size()), &k, &raw)) return false;
  if (key) *key = TextOfBytes(k);
  if (raw_value) *raw_value = TextOfBytes(raw);
  return true;
}

// Returns the first section of that name when a header is repeated, so new keys go there, and -1
// when there is none. The search starts at 1 because section 0 has no header.
int IniFile::FindSection(const QString& name) const {
  if (name.isEmpty()) return 0;
  const QString folded = Fold(name, {});
  for (size_t s = 1; s < sections_.size(); ++s) {
    if (Fold(sections_[s].name, {}) == folded) return static_cast<int>(s);
  }
  return -1;
}

bool IniFile::Load(const QString& path, QString* error) {
  // Cleared before reading, so a missing file (which counts as success) and a failed one both
  // leave an empty set of settings, not the previous ones.
  Clear();
  // The one file policy of every settings file (settings/ini_text.h): a regular file only,
  // never a pipe or a device (a FIFO named config.ini would block the start-up), at most
  // kMaxFileSize bytes read.
  std::string text, why;
  switch (ini::ReadSettingsFile(path.toStdString(), &text, &why)) {
    case ini::ReadStatus::kMissing:
      return true;
    case ini::ReadStatus::kFailed:
      if (error) *error = QString::fromStdString(why);
      return false;
    case ini::ReadStatus::kOk:
      break;
  }
  Parse(QByteArray::fromStdString(text));
  return true;
}

void IniFile::Parse(const QByteArray& bytes) {
  Clear();
  const std::string_view data(bytes.constData(), static_cast<size_t>(bytes.size()));
  if (data.substr(0, 3) == "\xEF\xBB\xBF") bom_ = kBom;
  bool eol_seen = false;
  // Shared copies: a million short lines must not mean a million small allocations.
  static const QByteArray kCrLf("\r\n"), kLf("\n"), kCr("\r");
  const std::vector<std::string> problems = ini::ReadLines(
      data,
      [&](const ini::Line& l) {
        Line line;
        line.text = QByteArray(l.text.data(), static_cast<qsizetype>(l.text.size()));
        line.eol = l.eol == "\r\n" ? kCrLf
                   : l.eol == "\n" ? kLf
                   : l.eol == "\r" ? kCr
                                   : QByteArray();
        // The first line end found becomes the style for added lines; lines already there keep
        // their own. In a file that starts with CRLF and later has LF, a new entry gets CRLF.
        if (!eol_seen && !l.eol.empty()) {
          eol_ = line.eol;
          eol_seen = true;
        }
        if (l.kind == ini::Line::Kind::kHeader)
          sections_.push_back(Section{TextOfBytes(l.name), {}});
        if (l.kind == ini::Line::Kind::kEntry) {
          line.is_entry = true;
          if (l.first)  // the first entry of a key is the one read and set
            index_.insert(Fold(sections_.back().name, TextOfBytes(l.key)),
                          {static_cast<int>(sections_.size()) - 1,
                           static_cast<int>(sections_.back().lines.size())});
        }
        sections_.back().lines.push_back(std::move(line));
      },
      "; it is kept in the file as it stands");
  for (const std::string& p : problems) problems_ << QString::fromStdString(p);
}

QByteArray IniFile::ToBytes() const {
  QByteArray out = bom_;
  for (const Section& section : sections_) {
    for (const Line& line : section.lines) {
      out += line.text;
      // Lines added by SetValue carry no line end and get the file's style here. So does a last
      // line that was read without one, which keeps an entry added after it on a line of its own.
      out += line.eol.isEmpty() ? eol_ : line.eol;
    }
  }
  return out;
}

bool IniFile::Save(const QString& path, QString* error) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  const QByteArray out = ToBytes();
  // Until commit() succeeds the old file stays in place, so a short write cannot leave half a
  // configuration behind.
  if (file.write(out) != out.size() || !file.commit()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

std::optional<QString> IniFile::Value(const QString& section, const QString& key) const {
  const auto it = index_.constFind(Fold(section, key));
  if (it == index_.constEnd()) return std::nullopt;
  QString raw;
  // The result needs no check, since the index holds only lines that were recognised as entries. A
  // key that is present but empty gives an empty string, while an absent key gives nullopt.
  SplitEntry(sections_[it->first].lines[it->second].text, nullptr, &raw);
  return DecodeValue(raw);
}

bool IniFile::SetValue(const QString& section, const QString& key, const QString& value) {
  const auto bad_name = [](const QString& s) {
    return s != s.trimmed() || s.contains(u'\n') || s.contains(u'\r');
  };
  // Such a key could not be told from a header, a comment, a byte order mark or a differently
  // split entry when read back. The refusals come before the first change, so false means nothing
  // was altered.
  if (key.isEmpty() || bad_name(key) || key.contains(u'=') || key.startsWith(u'[') ||
      key.startsWith(u';') || key.startsWith(u'#') || key.startsWith(QChar(0xFEFF))) {
    return false;
  }
  // A "]" would end the header early: "[a]b]" reads back as the section "a".
  if (bad_name(section) || section.contains(u']')) return false;

  Line line;
  line.text = (key + u'=' + EncodeValue(value)).toUtf8();
  line.is_entry = true;
  const QString fold = Fold(section, key);
  const auto it = index_.constFind(fold);
  if (it != index_.constEnd()) {
    Line& old = sections_[it->first].lines[it->second];
    // Only the text is replaced: the line keeps its position and line end, so the index stays
    // right. The key's spelling and any spacing around "=" become those of the new text.
    old.text = line.text;
    return true;
  }

  int s = FindSection(section);
  if (s < 0) {
    // A new section at the end of the file, after a blank line.
    Section* last = nullptr;
    // Section 0 may hold no lines, so the last section is not always the one to look at. In an
    // empty file `last` stays null and the new header becomes the first line, with no blank line
    // above it.
    for (auto r = sections_.rbegin(); r != sections_.rend(); ++r) {
      if (!r->lines.empty()) {
        last = &*r;
        break;
      }
    }
    // `last` points into sections_, so it has to be used before the push_back below, which may
    // move the sections.
    if (last && !IsBlank(last->lines.back().text)) last->lines.push_back(Line{});
    Section fresh{section, {}};
    fresh.lines.push_back(Line{('[' + section + ']').toUtf8(), {}, false});
    sections_.push_back(std::move(fresh));
    s = static_cast<int>(sections_.size()) - 1;
  }
  // After the section's last non-blank line, so blank lines before the next header stay
  // there; only those blank lines move, never an entry, so the index stays valid.
  std::vector<Line>& lines = sections_[s].lines;
  // With the lines "[a]", "x=1", "", "" the position goes from 4 back to 2: the new entry follows
  // "x=1" and the two blank lines move to 3 and 4.
  size_t pos = lines.size();
  while (pos > 0 && IsBlank(lines[pos - 1].text)) --pos;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos), std::move(line));
  index_.insert(fold, {s, static_cast<int>(pos)});
  return true;
}

// Backslashes are escaped only inside quotes, so C:\new stays as it is. A value of space, a,
// quote, b needs quotes for its leading space and becomes " a\"b".
QString IniFile::EncodeValue(const QString& value) {
  if (!NeedsQuotes(value)) return value;
  QString out;
  out.reserve(value.size() + 8);
  out += u'"';
  for (const QChar c : value) {
    switch (c.unicode()) {
      case u'\\':
        out += QLatin1String("\\\\");
        break;
      case u'"':
        out += QLatin1String("\\\"");
        break;
      case u'\n':
        out += QLatin1String("\\n");
        break;
      case u'\r':
        out += QLatin1String("\\r");
        break;
      default:
        out += c;
    }
  }
  out += u'"';
  return out;
}

QString IniFile::DecodeValue(const QString& raw) {
  return TextOfBytes(ini::DecodeValue(raw.toStdString()));
}

}  // namespace pellox
