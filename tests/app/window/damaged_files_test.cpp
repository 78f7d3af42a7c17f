// Damaged settings files through the real window: it starts, says what it could not read,
// keeps every text it could, and never writes over a file it could not read.
#include <QRandomGenerator>
#include <cmath>
#include <optional>
#include <vector>

#include "app/settings/ini_file.h"
#include "tests/app/window/window_fixture.h"

namespace pellox::test {
namespace {

// The same seed gives the same bytes on each call, which is what lets the "binary config" case
// write RandomBytes(64 * 1024, 3) and build the identical bytes a second time to look for in
// config.ini after close.
QByteArray RandomBytes(int n, quint32 seed) {
  QRandomGenerator rng(seed);
  QByteArray b(n, '\0');
  // The bound is exclusive, so the bytes range over 0 to 255, line ends and NULs included.
  for (char& c : b) c = static_cast<char>(rng.bounded(256));
  return b;
}

// An intact grid with 0.04, 0.04 and 0.02 on its diagonal. It stands above kCases because
// constants of one file are initialised in the order they are written, and the table copies it.
const QByteArray kPini3x3 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG>\n  <grid version=\"3\">\n"
    "    <saveoptions content=\"True\"/>\n    <content>\n      <cells cellcount=\"9\">\n"
    "        <cell1 column=\"0\" row=\"0\" text=\"0.04\"/>\n"
    "        <cell2 column=\"0\" row=\"1\" text=\"0\"/>\n"
    "        <cell3 column=\"0\" row=\"2\" text=\"0\"/>\n"
    "        <cell4 column=\"1\" row=\"0\" text=\"0\"/>\n"
    "        <cell5 column=\"1\" row=\"1\" text=\"0.04\"/>\n"
    "        <cell6 column=\"1\" row=\"2\" text=\"0\"/>\n"
    "        <cell7 column=\"2\" row=\"0\" text=\"0\"/>\n"
    "        <cell8 column=\"2\" row=\"1\" text=\"0\"/>\n"
    "        <cell9 column=\"2\" row=\"2\" text=\"0.02\"/>\n"
    "      </cells>\n    </content>\n  </grid>\n</CONFIG>\n";

// Changes a copy, since replace() works in place and kPini3x3 serves other cases too. Every match
// is replaced: text="0.02" occurs once, but text="0.04" would change two cells. If `from` does not
// match exactly, the intact grid comes back and the case tests no damage.
QByteArray PiniWith(const QByteArray& from, const QByteArray& to) {
  QByteArray x = kPini3x3;
  return x.replace(from, to);
}

// Each entity from b to g holds ten of the one before, so g stands for 10^6 copies of the four
// characters "0.01": a file of under 1 kB whose single cell would expand to 4 million characters.
const QByteArray kLaughs =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE CONFIG [\n <!ENTITY a \"0.01\">\n"
    " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
    " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
    " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
    " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
    " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n]>\n"
    "<CONFIG><grid version=\"3\"><content><cells cellcount=\"1\">"
    "<cell1 column=\"0\" row=\"0\" text=\"&g;\"/></cells></content></grid></CONFIG>\n";

// Entries in kCases are filled by position, so the field order here must match the table, above
// all for the two neighbouring bools.
struct DamagedCase {
  const char* name;
  std::optional<QByteArray> config;  // nullopt: no file
  std::optional<QByteArray> pini;
  // Matched as substrings. An empty list is a check of its own: no error box may be open after
  // start-up.
  std::vector<const char*> said;                       // in the log or the error box, each of them
  std::vector<std::pair<const char*, QString>> boxes;  // texts after start-up
  // True also skips the count of [Main] sections, as the file is then just what the case wrote.
  bool config_untouched = false;                       // byte for byte after close
  bool pini_untouched = false;
  std::vector<QByteArray> config_keeps;  // bytes config.ini still holds after close
};

// Longer than the 32767 characters the expected message names as the box's limit.
const QByteArray kLongText(40000, 'L');

// A box expected to differ from its file shows that the text was not taken: "config far too big"
// sets Ed_VMAX to 12 but expects 10. The CRLF and lone CR cases also check that keys added at
// close use the file's own line ends.
const DamagedCase kCases[] = {
    {"truncated config",
     "[Main]\nEd_VMAX_Text=12\nEd_XDest_Text=3\nEd_YDe",
     kPini3x3,
     {"config.ini was read in part: line 4 has no \"=\""},
     {{"Ed_VMAX", "12"}, {"Ed_XDest", "3"}, {"Ed_YDest", "0.5"}},
     false,
     false,
     {"Ed_YDe\n"}},
    {"binary config",
     RandomBytes(64 * 1024, 3),
     kPini3x3,
     {"config.ini was read in part", "more lines could not be read"},
     {{"Ed_MAX_ETF", "15"}, {"Ed_TicksToMeters", "0.04105"}},
     false,
     false,
     {RandomBytes(64 * 1024, 3)}},
    {"config far too big",
     "[Main]\nEd_VMAX_Text=12\nBig=" + QByteArray(IniFile::kMaxFileSize, 'x'),
     kPini3x3,
     {"config.ini is 1.0 MB, more than a settings file can be (1 MB)", "not written at close"},
     {{"Ed_VMAX", "10"}, {"Ed_MAX_ETF", "15"}},
     true,
     false,
     {}},
    {"repeated key",
     "[Main]\nEd_VMAX_Text=12\nEd_VMAX_Text=13\n",
     kPini3x3,
     {"line 3: \"Ed_VMAX_Text\" appears again (first on line 2); the first one is used"},
     {{"Ed_VMAX", "12"}},
     false,
     false,
     {"Ed_VMAX_Text=13\n"}},
    {"key without =",
     "[Main]\nEd_VMAX_Text 12\nEd_XDest_Text=3\n",
     kPini3x3,
     {"line 2 has no \"=\""},
     {{"Ed_VMAX", "10"}, {"Ed_XDest", "3"}},
     false,
     false,
     {"Ed_VMAX_Text 12\n"}},
    {"header with a comment",
     "[Main] ; note\nEd_VMAX_Text=12\n",
     kPini3x3,
     {},
     {{"Ed_VMAX", "12"}},
     false,
     false,
     {"[Main] ; note\nEd_VMAX_Text=12\n"}},
    {"CRLF",
     "[Main]\r\nEd_VMAX_Text=12\r\nEd_XDest_Text=3\r\n",
     kPini3x3,
     {},
     {{"Ed_VMAX", "12"}, {"Ed_XDest", "3"}},
     false,
     false,
     {"Ed_XDest_Text=3\r\nCOM_portm_state=0\r\nBeacon1_X_Text="}},
    {"lone CR",
     "[Main]\rEd_VMAX_Text=12\rEd_XDest_Text=3",
     kPini3x3,
     {},
     {{"Ed_VMAX", "12"}, {"Ed_XDest", "3"}},
     false,
     false,
     {"Ed_XDest_Text=3\rCOM_portm_state=0\rBeacon1_X_Text="}},
    {"invalid UTF-8",
     "[Main]\nEd_XDest_Text=\xFF\xFE\x33\nEd_VMAX_Text=12\n",
     kPini3x3,
     {"line 2 is not UTF-8 text"},
     {{"Ed_XDest", "1"}, {"Ed_VMAX", "12"}},
     false,
     false,
     {"Ed_XDest_Text=\xFF\xFE\x33\n"}},
    {"text too long for its box",
     "[Main]\nEditMotorsRawData_Text=" + kLongText + "\n",
     kPini3x3,
     {"EditMotorsRawData_Text holds 40000 characters, more than its box can show (32767)"},
     {{"EditMotorsRawData", "L0050"}},
     false,
     false,
     {"EditMotorsRawData_Text=" + kLongText + "\n"}},
    {"Pini malformed XML",
     std::nullopt,
     "<CONFIG><grid version=\"3\"><content><cells>",
     {"Grid file Pini.ini is damaged at line 1", "not written at close"},
     {},
     false,
     true,
     {}},
    {"Pini empty",
     std::nullopt,
     "",
     {"Grid file Pini.ini is damaged", "not written at close"},
     {},
     false,
     true,
     {}},
    {"Pini truncated",
     std::nullopt,
     kPini3x3.left(200),
     {"Grid file Pini.ini is damaged", "not written at close"},
     {},
     false,
     true,
     {}},
    {"Pini wrong cell count",
     std::nullopt,
     PiniWith("cellcount=\"9\"", "cellcount=\"99\""),
     {},
     {},
     false,
     false,
     {}},
    {"Pini cells out of range",
     std::nullopt,
     PiniWith("column=\"2\" row=\"2\"", "column=\"7\" row=\"2\""),
     {"Pini.ini: 1 cells lie outside the 3x3 grid and were ignored"},
     {},
     false,
     false,
     {}},
    {"Pini NaN",
     std::nullopt,
     PiniWith("text=\"0.02\"", "text=\"NaN\""),
     {"\"NaN\" is an invalid float"},
     {},
     false,
     false,
     {}},
    {"Pini infinity",
     std::nullopt,
     PiniWith("text=\"0.02\"", "text=\"-Infinity\""),
     {"\"-Infinity\" is an invalid float"},
     {},
     false,
     false,
     {}},
    {"Pini billion laughs",
     std::nullopt,
     kLaughs,
     {"Grid file Pini.ini is damaged", "not written at close"},
     {},
     false,
     true,
     {}},
};

// Write and Read take bare file names, so Enter must come first to point them at the case's
// folder.
class DamagedFiles : public WindowTest {
 protected:
  // Files live in a folder of the case's own, which becomes the working directory.
  void Enter(const char* name) {
    QDir root(dir_.path());
    // mkpath also succeeds on a folder that exists. Case names must therefore differ, or a case
    // without a config.ini would find the one left by its namesake.
    ASSERT_TRUE(root.mkpath(QString::fromLatin1(name)));
    QDir::setCurrent(root.filePath(QString::fromLatin1(name)));
  }
  void Write(const char* name, const QByteArray& data) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
  }
  // A file that is missing or cannot be opened reads as empty.
  QByteArray Read(const char* name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// Rejects NaN and both infinities; a matrix without elements passes.
bool Finite(const TDMatrix& m) {
  for (int r = 0; r < m.NumRows(); ++r)
    for (int c = 0; c < m.NumCols(); ++c)
      if (!std::isfinite(m.GetV(r, c))) return false;
  return true;
}

// The cases run in one test on one fixture object, so each opens and closes its own window. Files
// are written before Open and compared after CloseWindow. A failed ASSERT in this body ends the
// whole run, while a failed EXPECT lets the later cases go on.
TEST_F(DamagedFiles, StartSayWhatCouldNotBeReadKeepTheRest) {
  for (const DamagedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Enter(c.name);
    if (c.config) Write("config.ini", *c.config);
    if (c.pini) Write("Pini.ini", *c.pini);
    WindowProbe w = Open();
    ASSERT_TRUE(w.ShownOnce());
    // A message may land in the log, in the last error or in the box still open, so the three are
    // joined and searched as one text.
    QString said = QString::fromStdString(w.LogText()) + "\n" + w.Errors().LastMessage();
    if (w.Errors().OpenBox()) said += "\n" + w.Errors().OpenBox()->text();
    for (const char* text : c.said)
      EXPECT_TRUE(said.contains(QString::fromUtf8(text))) << text << "\nin: " << said.toStdString();
    // The log is not judged here, only printed on failure.
    if (c.said.empty()) {
      EXPECT_EQ(w.Errors().OpenBox(), nullptr) << said.toStdString();
    }
    for (const auto& [box, text] : c.boxes) EXPECT_EQ(Edit(box)->text(), text) << box;
    // Checked for every case, not just for the NaN and infinity grids.
    EXPECT_TRUE(Finite(w.State().Xr) && Finite(w.State().CovP));

    CloseWindow();
    // Compared inside EXPECT_TRUE so that a failure does not print both contents, over a megabyte
    // each for the oversized file.
    if (c.config && c.config_untouched) {
      EXPECT_TRUE(Read("config.ini") == *c.config);
    }
    if (c.pini && c.pini_untouched) {
      EXPECT_TRUE(Read("Pini.ini") == *c.pini);
    }
    const QByteArray config = Read("config.ini");
    for (const QByteArray& bytes : c.config_keeps)
      EXPECT_TRUE(config.contains(bytes)) << config.left(200).toStdString();
    // One [Main] section, however the file wrote its header.
    if (!c.config_untouched) {
      // A header such as "[Main] ; note" that went unrecognised at close would gain a second
      // section and count 2. Cases that start without config.ini need the count of 1 as well, so
      // closing must have created the file.
      EXPECT_EQ(config.count("[Main"), 1) << config.left(300).toStdString();
    }
  }
}

}  // namespace
}  // namespace pellox::test
