#include "app/settings/ini_file.h"

#include <QFile>
#include <QSaveFile>

#include "common/ini_text.h"

namespace pellox {

namespace {

const QByteArray kBom("\xEF\xBB\xBF");

bool IsBlank(const QByteArray& line) { return line.trimmed().isEmpty(); }

// A section header "[name]"; blanks around the brackets and around the name are dropped.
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
  QFile file(path);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
    return false;
  }
  QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    if (error) *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
    return false;
  }
  if (data.startsWith(kBom)) {
    bom_ = kBom;
    data.remove(0, kBom.size());
  }

  bool eol_seen = false;
  const char* p = data.constData();
  const qsizetype n = data.size();
  qsizetype start = 0;
  while (start < n) {
    qsizetype end = start;
    while (end < n && p[end] != '\n' && p[end] != '\r') ++end;
    Line line;
    line.text = data.mid(start, end - start);
    qsizetype next = end;
    if (end < n) {
      const bool crlf = p[end] == '\r' && end + 1 < n && p[end + 1] == '\n';
      line.eol = crlf ? QByteArray("\r\n") : QByteArray(1, p[end]);
      next = end + line.eol.size();
      if (!eol_seen) {
        eol_ = line.eol;
        eol_seen = true;
      }
    }
    QString name;
    QString key;
    if (ParseHeader(line.text, &name)) {
      sections_.push_back(Section{name, {}});
    } else if (SplitEntry(line.text, &key, nullptr)) {
      line.is_entry = true;
      const int s = static_cast<int>(sections_.size()) - 1;
      const QString fold = Fold(sections_.back().name, key);
      if (!index_.contains(fold)) {  // the first entry of a key is the one read and set
        index_.insert(fold, {s, static_cast<int>(sections_.back().lines.size())});
      }
    }
    sections_.back().lines.push_back(std::move(line));
    start = next;
  }
  return true;
}

bool IniFile::Save(const QString& path, QString* error) const {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  QByteArray out = bom_;
  for (const Section& section : sections_) {
    for (const Line& line : section.lines) {
      out += line.text;
      out += line.eol.isEmpty() ? eol_ : line.eol;
    }
  }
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
  if (bad_name(section)) return false;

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
