#include "app/settings/ini_file.h"

#include <QSaveFile>

#include "common/ini_text.h"

namespace pellox {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

bool IsBlank(const QByteArray& line) { return line.trimmed().isEmpty(); }

// A section header "[name]", maybe followed by a comment ("[Main] ; note"); blanks around
// the brackets and around the name are dropped.
bool ParseHeader(const QByteArray& line, QString* name) {
  std::string n;
  if (!ini::ParseHeader(std::string_view(line.constData(), line.size()), &n)) return false;
  *name = QString::fromStdString(n);
  return true;
}

bool NeedsQuotes(const QString& value) {
  return value != value.trimmed() || value.startsWith(u'"') || value.contains(u'\n') ||
         value.contains(u'\r');
}

}  // namespace

void IniFile::Clear() {
  problems_.clear();
  unread_lines_ = 0;
  bom_.clear();
  eol_ = "\n";
  sections_.clear();
  sections_.push_back(Section{});  // the lines before the first header
  index_.clear();
}

QString IniFile::Fold(const QString& section, const QString& key) {
  return section.toCaseFolded() + u'\n' + key.toCaseFolded();
}

bool IniFile::SplitEntry(const QByteArray& line, QString* key, QString* raw_value) {
  std::string k, raw;
  if (!ini::SplitEntry(std::string_view(line.constData(), line.size()), &k, &raw)) return false;
  if (key) *key = QString::fromStdString(k);
  if (raw_value) *raw_value = QString::fromStdString(raw);
  return true;
}

int IniFile::FindSection(const QString& name) const {
  if (name.isEmpty()) return 0;
  const QString folded = name.toCaseFolded();
  for (size_t s = 1; s < sections_.size(); ++s) {
    if (sections_[s].name.toCaseFolded() == folded) return static_cast<int>(s);
  }
  return -1;
}

bool IniFile::Load(const QString& path, QString* error) {
  Clear();
  // The one file policy of every settings file (common/ini_text.h): a regular file only,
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

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The line without the blanks at either end (bytes; the structure of a line is ASCII).
QByteArrayView TrimBlanks(QByteArrayView t) {
  qsizetype b = 0, e = t.size();
  while (b < e && IsSpace(t[b])) ++b;
  while (e > b && IsSpace(t[e - 1])) --e;
  return t.sliced(b, e - b);
}

}  // namespace

void IniFile::Parse(const QByteArray& bytes) {
  Clear();
  QByteArrayView data(bytes);
  if (data.startsWith(QByteArrayView(kBom))) {
    bom_ = kBom;
    data = data.sliced(kBom.size());
  }
  bool eol_seen = false;
  const char* p = data.constData();
  const qsizetype n = data.size();
  qsizetype start = 0;
  int line_number = 0;
  QHash<QString, int> first_line;  // Fold(section, key) -> line number of its first entry
  while (start < n) {
    ++line_number;
    qsizetype end = start;
    while (end < n && p[end] != '\n' && p[end] != '\r') ++end;
    Line line;
    line.text = data.sliced(start, end - start).toByteArray();
    qsizetype next = end;
    if (end < n) {
      const bool crlf = p[end] == '\r' && end + 1 < n && p[end + 1] == '\n';
      // Shared copies: a million short lines must not mean a million small allocations.
      static const QByteArray kCrLf("\r\n"), kLf("\n"), kCr("\r");
      line.eol = crlf ? kCrLf : p[end] == '\n' ? kLf : kCr;
      next = end + line.eol.size();
      if (!eol_seen) {
        eol_ = line.eol;
        eol_seen = true;
      }
    }
    QString name;
    QString key;
    const QByteArrayView t = TrimBlanks(line.text);
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('#')) {
      // blank or comment
    } else if (!QUtf8StringView(line.text).isValidUtf8()) {
      NoteUnread(line_number, QStringLiteral("is not UTF-8 text"));
    } else if (ParseHeader(line.text, &name)) {
      sections_.push_back(Section{name, {}});
    } else if (SplitEntry(line.text, &key, nullptr)) {
      line.is_entry = true;
      const int s = static_cast<int>(sections_.size()) - 1;
      const QString fold = Fold(sections_.back().name, key);
      const auto seen = first_line.constFind(fold);
      if (seen == first_line.constEnd()) {  // the first entry of a key is the one read and set
        first_line.insert(fold, line_number);
        index_.insert(fold, {s, static_cast<int>(sections_.back().lines.size())});
      } else {
        problems_ << QStringLiteral(
                         "line %1: \"%2\" appears again (first on line %3); the "
                         "first one is used")
                         .arg(line_number)
                         .arg(key)
                         .arg(*seen);
      }
    } else {
      NoteUnread(line_number, t.startsWith('[') ? QStringLiteral("is not a section header")
                                                : QStringLiteral("has no \"=\""));
    }
    sections_.back().lines.push_back(std::move(line));
    start = next;
  }
  if (unread_lines_ > 1) {
    problems_ << QStringLiteral("%1 more lines could not be read").arg(unread_lines_ - 1);
  }
}

void IniFile::NoteUnread(int line_number, const QString& why) {
  // The first such line is named; a binary file would otherwise give thousands of messages.
  if (unread_lines_++ == 0) {
    problems_ << QStringLiteral("line %1 %2; it is kept in the file as it stands")
                     .arg(line_number)
                     .arg(why);
  }
}

QByteArray IniFile::ToBytes() const {
  QByteArray out = bom_;
  for (const Section& section : sections_) {
    for (const Line& line : section.lines) {
      out += line.text;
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
  SplitEntry(sections_[it->first].lines[it->second].text, nullptr, &raw);
  return DecodeValue(raw);
}

bool IniFile::SetValue(const QString& section, const QString& key, const QString& value) {
  const auto bad_name = [](const QString& s) {
    return s != s.trimmed() || s.contains(u'\n') || s.contains(u'\r');
  };
  if (key.isEmpty() || bad_name(key) || key.contains(u'=') || key.startsWith(u'[') ||
      key.startsWith(u';') || key.startsWith(u'#')) {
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
    old.text = line.text;
    return true;
  }

  int s = FindSection(section);
  if (s < 0) {
    // A new section at the end of the file, after a blank line.
    Section* last = nullptr;
    for (auto r = sections_.rbegin(); r != sections_.rend(); ++r) {
      if (!r->lines.empty()) {
        last = &*r;
        break;
      }
    }
    if (last && !IsBlank(last->lines.back().text)) last->lines.push_back(Line{});
    Section fresh{section, {}};
    fresh.lines.push_back(Line{('[' + section + ']').toUtf8(), {}, false});
    sections_.push_back(std::move(fresh));
    s = static_cast<int>(sections_.size()) - 1;
  }
  // After the section's last non-blank line, so blank lines before the next header stay
  // there; only those blank lines move, never an entry, so the index stays valid.
  std::vector<Line>& lines = sections_[s].lines;
  size_t pos = lines.size();
  while (pos > 0 && IsBlank(lines[pos - 1].text)) --pos;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos), std::move(line));
  index_.insert(fold, {s, static_cast<int>(pos)});
  return true;
}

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
  return QString::fromStdString(ini::DecodeValue(raw.toStdString()));
}

}  // namespace pellox
