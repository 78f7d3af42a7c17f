// The config.ini reader and writer: read any bytes, write, read again.
//
// Input: a count of entries to set, each a section choice, a key and a value (texts with a
// length byte), then the file's bytes.
// Invariants:
//   - written back untouched, the file comes out byte for byte as it went in (a last line
//     without a line end gets the file's first one);
//   - after setting entries, a second read gives every value set exactly, and every stored
//     property that was not set exactly as the first read gave it;
//   - writing the second read again gives the same bytes (read, write, read is stable);
//   - a refused key or section name changes nothing.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/ini_file.h"
#include "app/settings/utf8_text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "settings/settings_table.h"

namespace {

QString Str(const std::string& s) { return pellox::TextOfBytes(s); }
// Sections and keys match whatever the case of their ASCII letters; other letters match only
// as they stand ("é" and "É" are two keys), as in every reader of these files.
QString AsciiFolded(const QString& s) {
  QString f = s;
  for (QChar& c : f)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() - u'A' + u'a');
  return f;
}
std::string Std(const std::optional<QString>& v) {
  return v ? "\"" + v->toStdString() + "\"" : "none";
}

// The keys of the stored settings ("Beacon1_X_Text", "FMain_Height").
const std::vector<QString>& StoredKeys() {
  static const std::vector<QString> kKeys = [] {
    std::vector<QString> keys;
    for (const pellox::settings::Setting& row : pellox::settings::Rows())
      if (row.stored) keys.push_back(QString::fromStdString(row.Key()));
    return keys;
  }();
  return kKeys;
}

// What Save writes for a file loaded and left alone.
QByteArray Untouched(const QByteArray& in) {
  QByteArray body = in.startsWith("\xEF\xBB\xBF") ? in.mid(3) : in;
  if (body.isEmpty() || body.endsWith('\n') || body.endsWith('\r')) return in;
  const qsizetype cr = body.indexOf('\r'), lf = body.indexOf('\n');
  QByteArray eol = "\n";
  if (cr >= 0 && (lf < 0 || cr < lf)) eol = (lf == cr + 1) ? "\r\n" : "\r";
  return in + eol;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pellox::IniFile;
  pellox::fuzz::FuzzInput in(data, size);
  struct Set {
    QString section, key, value;
  };
  std::vector<Set> sets;
  for (int n = in.Int(0, 4); n > 0; --n) {
    static const char* kSections[] = {"Main", "main", "", "Other", nullptr};
    const char* section = in.Pick(kSections);
    Set s;
    s.section = section ? QString::fromLatin1(section) : Str(in.Text(8));
    s.key = in.Bool() ? StoredKeys()[static_cast<size_t>(
                            in.Int(0, static_cast<int>(StoredKeys().size()) - 1))]
                      : Str(in.Text(12));
    s.value = Str(in.Text(40));
    sets.push_back(s);
  }
  const std::string_view rest = in.Rest();
  const QByteArray file(rest.data(), static_cast<qsizetype>(rest.size()));

  IniFile first;
  first.Parse(file);
  const QByteArray out1 = first.ToBytes();
  FUZZ_CHECK(out1 == Untouched(file), "written back changed (%lld bytes in, %lld out)",
             static_cast<long long>(file.size()), static_cast<long long>(out1.size()));

  // The values before any change, for every key the window stores and every key set.
  std::vector<std::pair<QString, QString>> probes;  // (section, key)
  for (const QString& key : StoredKeys()) probes.emplace_back("Main", key);
  for (const Set& s : sets) probes.emplace_back(s.section, s.key);
  std::vector<std::optional<QString>> before;
  for (const auto& [section, key] : probes) before.push_back(first.Value(section, key));

  std::vector<bool> accepted;
  for (const Set& s : sets) {
    const QByteArray was = first.ToBytes();
    accepted.push_back(first.SetValue(s.section, s.key, s.value));
    if (!accepted.back()) FUZZ_CHECK(first.ToBytes() == was, "a refused entry changed the file");
  }
  const QByteArray out2 = first.ToBytes();
  IniFile second;
  second.Parse(out2);
  for (size_t i = 0; i < probes.size(); ++i) {
    const auto& [section, key] = probes[i];
    std::optional<QString> want = before[i];
    for (size_t s = 0; s < sets.size(); ++s) {  // the last accepted set of that entry rules
      if (accepted[s] && AsciiFolded(sets[s].section) == AsciiFolded(section) &&
          AsciiFolded(sets[s].key) == AsciiFolded(key)) {
        want = sets[s].value;
      }
    }
    const std::optional<QString> got = second.Value(section, key);
    FUZZ_CHECK(got == want, "[%s] %s reads %s, expected %s", section.toStdString().c_str(),
               key.toStdString().c_str(), Std(got).c_str(), Std(want).c_str());
  }
  FUZZ_CHECK(second.ToBytes() == out2, "read, write, read is not stable");
  return 0;
}
