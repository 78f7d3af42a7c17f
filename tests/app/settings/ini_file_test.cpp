#include "app/settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>

#include "app/settings/grid_file.h"
#include "app/settings/utf8_text.h"
#include "tests/app/settings/test_app.h"

namespace pellox {
namespace {

using test::ReadFile;
using test::WriteFile;

struct QuoteCase {
  const char* value;    // UTF-8
  const char* written;  // the text after "Key=" in the file
};

// Every text an operator can type, and how it is written.
const QuoteCase kQuoteCases[] = {
    {"40", "40"},
    {"", ""},
    {"0.1, 0.2", "0.1, 0.2"},
    {"say \"hi\"", "say \"hi\""},
    {"a=b;c#d[e]", "a=b;c#d[e]"},
    {";starts like a comment", ";starts like a comment"},
    {"[Main]", "[Main]"},
    {"C:\\dir\\", "C:\\dir\\"},
    {"\\n stays two characters", "\\n stays two characters"},
    {"ends with a quote\"", "ends with a quote\""},
    {"Ângulo º", "Ângulo º"},
    {"  /dev/ttyUSB0", "\"  /dev/ttyUSB0\""},
    {"trailing  ", "\"trailing  \""},
    {"\ttab", "\"\ttab\""},
    {" ", "\" \""},
    {"\"quoted\"", "\"\\\"quoted\\\"\""},
    {"\"", "\"\\\"\""},
    {"two\nlines", "\"two\\nlines\""},
    {"cr\rlf\r\n", "\"cr\\rlf\\r\\n\""},
    {" \\ back \"slash\" ", "\" \\\\ back \\\"slash\\\" \""},
    {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},                  // a no-break space is a blank too
    {"\xEF\xBB\xBFmark first", "\xEF\xBB\xBFmark first"},  // U+FEFF is no blank
};

TEST(IniFileQuoting, EveryTypedTextIsWrittenMinimallyAndComesBack) {
  for (const QuoteCase& c : kQuoteCases) {
    const QString value = TextOfBytes(c.value);
    const QString written = TextOfBytes(c.written);
    EXPECT_EQ(IniFile::EncodeValue(value), written) << c.value;
    EXPECT_EQ(IniFile::DecodeValue(written), value) << c.value;
    // Blanks the file adds around the value are dropped on reading.
    EXPECT_EQ(IniFile::DecodeValue(" \t" + written + "  "), value) << c.value;
  }
}

TEST(IniFileQuoting, HandWrittenValuesThatAreNotOurQuotingAreTakenAsTheyStand) {
  const struct {
    const char* raw;
    const char* value;
  } cases[] = {
      {"   40   ", "40"},       {"\"open", "\"open"},           {"\"a\"b\"", "\"a\"b\""},
      {"\"a\\q\"", "\"a\\q\""}, {"\"ends\\\"", "\"ends\\\""},   {"\"\"", ""},
      {"\" x \"", " x "},       {"\"a\" \"b\"", "\"a\" \"b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IniFile::DecodeValue(QString::fromUtf8(c.raw)), TextOfBytes(c.value)) << c.raw;
  }
}

TEST(IniFile, SaveAndLoadRoundTripEveryTypedText) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  IniFile out;
  int n = 0;
  for (const QuoteCase& c : kQuoteCases) {
    ASSERT_TRUE(out.SetValue("Main", QString("K%1").arg(n++), TextOfBytes(c.value)));
  }
  QString error;
  ASSERT_TRUE(out.Save(path, &error)) << error.toStdString();

  IniFile in;
  ASSERT_TRUE(in.Load(path, &error));
  n = 0;
  for (const QuoteCase& c : kQuoteCases) {
    EXPECT_EQ(in.Value("Main", QString("K%1").arg(n++)), TextOfBytes(c.value)) << c.value;
  }
  const QByteArray text = ReadFile(path);
  EXPECT_TRUE(text.startsWith("[Main]\nK0=40\nK1=\nK2=0.1, 0.2\n")) << text.toStdString();
  // No temporary file is left beside the config.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.ini"});
}

TEST(IniFile, KeepsEveryLineItDoesNotSetByteForByte) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  const QByteArray original =
      "; written by hand\r\n"
      "[Main]\r\n"
      "  Unknown_Key =  a, \"b\" ; c  \r\n"
      "Ed_VMAX_Text=40\r\n"
      "a line without an equals sign\r\n"
      "\r\n"
      "[Other]\r\n"
      "Ed_VMAX_Text=other section\r\n";
  WriteFile(path, original);
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  EXPECT_EQ(ini.Value("Main", "Unknown_Key"), QString("a, \"b\" ; c"));
  EXPECT_EQ(ini.Value("main", "ed_vmax_text"), QString("40"));  // names ignore ASCII case
  IniFile accents;  // other letters match only as they stand, as in the tools' reader
  ASSERT_TRUE(accents.SetValue("Main", QString::fromUtf8("Clé"), "1"));
  EXPECT_EQ(accents.Value("main", QString::fromUtf8("CLÉ")), std::nullopt);
  EXPECT_EQ(accents.Value("main", QString::fromUtf8("CLé")), QString("1"));
  ASSERT_TRUE(ini.SetValue("Main", "Ed_VMAX_Text", "55"));
  ASSERT_TRUE(ini.SetValue("Main", "New_Key", "  x"));
  ASSERT_TRUE(ini.SetValue("Third", "A", "1"));
  ASSERT_TRUE(ini.Save(path));
  EXPECT_EQ(ReadFile(path), QByteArray("; written by hand\r\n"
                                       "[Main]\r\n"
                                       "  Unknown_Key =  a, \"b\" ; c  \r\n"
                                       "Ed_VMAX_Text=55\r\n"
                                       "a line without an equals sign\r\n"
                                       "New_Key=\"  x\"\r\n"
                                       "\r\n"
                                       "[Other]\r\n"
                                       "Ed_VMAX_Text=other section\r\n"
                                       "\r\n"
                                       "[Third]\r\n"
                                       "A=1\r\n"));
}

TEST(IniFile, MissingFileLoadsEmptyAndSaveCreatesIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  IniFile ini;
  QString error;
  EXPECT_TRUE(ini.Load(path, &error));
  EXPECT_TRUE(error.isEmpty());
  EXPECT_FALSE(ini.Contains("Main", "X"));
  ASSERT_TRUE(ini.SetValue("Main", "COM_portm_state", "0"));
  ASSERT_TRUE(ini.Save(path));
  EXPECT_EQ(ReadFile(path), QByteArray("[Main]\nCOM_portm_state=0\n"));
}

TEST(IniFile, DuplicateKeysAndSectionsTheFirstIsReadAndSetTheRestStay) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  WriteFile(path, "[Main]\nA=1\nA=2\n[Other]\nB=0\n[MAIN]\nA=3\nC=4\n");
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  EXPECT_EQ(ini.Value("Main", "A"), QString("1"));
  EXPECT_EQ(ini.Value("Main", "C"), QString("4"));  // found in the repeated section
  ASSERT_TRUE(ini.SetValue("Main", "A", "9"));
  ASSERT_TRUE(ini.SetValue("Main", "C", "8"));
  ASSERT_TRUE(ini.SetValue("Main", "D", "7"));  // goes to the first [Main]
  ASSERT_TRUE(ini.Save(path));
  EXPECT_EQ(ReadFile(path), QByteArray("[Main]\nA=9\nA=2\nD=7\n[Other]\nB=0\n[MAIN]\nA=3\nC=8\n"));
}

TEST(IniFile, RejectsNamesThatCannotBeWrittenInALine) {
  IniFile ini;
  for (const char* key : {"", "a=b", "[x", ";x", "#x", " x", "x ", "a\nb"}) {
    EXPECT_FALSE(ini.SetValue("Main", key, "1")) << key;
  }
  // First in a file, a leading U+FEFF would read back as the file's byte order mark.
  EXPECT_FALSE(ini.SetValue("", TextOfBytes("\xEF\xBB\xBF;x"), "1"));
  EXPECT_FALSE(ini.SetValue("Main", TextOfBytes("\xEF\xBB\xBFx"), "1"));
  EXPECT_FALSE(ini.SetValue("Ma\nin", "x", "1"));
  EXPECT_FALSE(ini.SetValue(" Main", "x", "1"));
  EXPECT_FALSE(ini.SetValue("a]b", "x", "1"));  // would read back as the section "a"
  EXPECT_TRUE(ini.SetValue("Main", "a]b", "1"));
}

QByteArray RandomBytes(int n, quint32 seed) {
  QRandomGenerator rng(seed);
  QByteArray b(n, '\0');
  for (char& c : b) c = static_cast<char>(rng.bounded(256));
  return b;
}

// Damaged files: load what can be read, never crash, and write back what was read.
TEST(IniFile, DamagedFilesLoadWhatTheyCan) {
  const QByteArray huge_line = "Big=" + QByteArray(512 * 1024, 'x') + "\n";
  const std::optional<QString> none;
  const struct {
    const char* name;
    QByteArray data;
    const char* key;                  // probed in [Main]
    std::optional<QString> expected;  // its value
    bool reported;                    // Problems() names something it could not read
  } cases[] = {
      {"empty", "", "A", none, false},
      {"binary garbage", RandomBytes(64 * 1024, 7) + "\n", "A", none, true},
      {"garbage then a section", RandomBytes(4096, 11) + "\n[Main]\nA=1\n", "A", "1", true},
      {"NUL bytes in a value", QByteArray("[Main]\nA=x\0y\n", 12), "A",
       QString("x") + QChar(0) + "y", false},
      // Not read (the box keeps its text) and kept byte for byte: no replacement characters
      // are ever written back in its place.
      {"invalid UTF-8", "[Main]\nA=\xFF\xFE ok\n", "A", none, true},
      {"invalid UTF-8 elsewhere", "[Main]\nB=\xC3\nA=1\n", "A", "1", true},
      {"lines without =", "[Main]\njunk\nA=1\nmore junk\n", "A", "1", true},
      {"empty key", "[Main]\n=5\n = 6\nA=1\n", "A", "1", true},
      {"unclosed header", "[Main]\nA=1\n[Broken\nB=2\n", "B", "2", true},
      {"bare brackets", "[\n]\n[]\n[Main]\nA=1", "A", "1", true},
      {"header and a comment", "[Main] ; note\nA=1\n", "A", "1", false},
      {"header and a # comment", " [ Main ]# note\nA=1\n", "A", "1", false},
      {"header and text after it", "[Main] x\nA=1\n", "A", none, true},
      {"repeated key", "[Main]\nA=1\na=2\n", "A", "1", true},
      {"comments", "; c\n# d\n[Main]\n  ; e\nA=1\n", "A", "1", false},
      {"CRLF", "[Main]\r\nA=1\r\n", "A", "1", false},
      {"CR only", "[Main]\rA=1\rB=2", "B", "2", false},
      {"BOM", "\xEF\xBB\xBF[Main]\nA=1\n", "A", "1", false},
      {"BOM alone", "\xEF\xBB\xBF", "A", none, false},
      {"no final line end", "[Main]\nA=1", "A", "1", false},
      {"huge line", "[Main]\n" + huge_line + "A=1\n", "A", "1", false},
      {"unbalanced quotes", "[Main]\nA=\"x\n", "A", "\"x", false},
      {"keys before any section", "A=1\n[Main]\nA=2\n", "A", "2", false},
  };
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  for (const auto& c : cases) {
    WriteFile(path, c.data);
    IniFile ini;
    QString error;
    ASSERT_TRUE(ini.Load(path, &error)) << c.name;
    EXPECT_EQ(ini.Value("Main", c.key), c.expected) << c.name;
    EXPECT_EQ(!ini.Problems().isEmpty(), c.reported)
        << c.name << ": " << ini.Problems().join(" | ").toStdString();
    // Written back unchanged, except that a last line gets the file's line end.
    const QString copy = dir.filePath("copy.ini");
    ASSERT_TRUE(ini.Save(copy, &error)) << c.name << error.toStdString();
    QByteArray expected = c.data;
    if (!expected.isEmpty() && !expected.endsWith('\n') && !expected.endsWith('\r') &&
        expected != "\xEF\xBB\xBF") {
      expected += expected.contains('\n') ? "\n" : "\r";
    }
    EXPECT_TRUE(ReadFile(copy) == expected) << c.name;
    // And a value set into it survives a reload.
    ASSERT_TRUE(ini.SetValue("Main", "Probe", " p ")) << c.name;
    ASSERT_TRUE(ini.Save(copy)) << c.name;
    IniFile again;
    ASSERT_TRUE(again.Load(copy)) << c.name;
    EXPECT_EQ(again.Value("Main", "Probe"), QString(" p ")) << c.name;
  }
}

TEST(IniFile, AFileFarBeyondAnySettingsIsNotRead) {
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  WriteFile(path, "[Main]\nA=1\nBig=" + QByteArray(IniFile::kMaxFileSize, 'x') + "\n");
  IniFile ini;
  QString error;
  EXPECT_FALSE(ini.Load(path, &error));
  EXPECT_TRUE(error.contains("1.0 MB, more than a settings file can be (1 MB): not read"))
      << error.toStdString();
  EXPECT_FALSE(ini.Contains("Main", "A"));
}

// The window's settings files are read with the tools' one file policy: a pipe or a device
// in a settings file's place is refused at once (a FIFO named config.ini used to block the
// start-up until something wrote into it), for config.ini and for Pini.ini alike.
TEST(IniFile, PipesAndDevicesInPlaceOfASettingsFileAreRefusedAtOnce) {
  test::App();
  QTemporaryDir dir;
  const QString fifo = dir.filePath("config.ini");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
    IniFile ini;
    QString error;
    EXPECT_FALSE(ini.Load(path, &error)) << path.toStdString();
    EXPECT_TRUE(error.contains("is not a regular file")) << error.toStdString();
    QTableWidget grid(3, 3);
    error.clear();
    EXPECT_FALSE(GridFile::Load(grid, path, &error)) << path.toStdString();
    EXPECT_TRUE(error.contains("is not a regular file")) << error.toStdString();
  }
}

TEST(IniFile, UnreadableFileIsAnErrorAndSaveIntoAMissingFolderFails) {
  QTemporaryDir dir;
  QString error;
  IniFile ini;
  EXPECT_FALSE(ini.Save(dir.filePath("no/such/folder/config.ini"), &error));
  EXPECT_FALSE(error.isEmpty());
  error.clear();
  ASSERT_TRUE(QDir(dir.path()).mkdir("a_folder"));
  EXPECT_FALSE(ini.Load(dir.filePath("a_folder"), &error));  // exists, cannot be read
  EXPECT_FALSE(error.isEmpty());
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const QString path = dir.filePath("config.ini");
  WriteFile(path, "[Main]\nA=1\n");
  QFile::setPermissions(path, QFileDevice::Permissions());
  error.clear();
  EXPECT_FALSE(ini.Load(path, &error));
  EXPECT_FALSE(error.isEmpty());
}

// A settings file that is a link to an endless device reports no size: it is read up to the
// limit and refused, never until memory runs out (config.ini and Pini.ini alike).
TEST(IniFile, ALinkToAnEndlessDeviceIsRefused) {
  test::App();
  QTemporaryDir dir;
  const QString ini = dir.filePath("config.ini"), grid = dir.filePath("Pini.ini");
  ASSERT_TRUE(QFile::link("/dev/zero", ini));
  ASSERT_TRUE(QFile::link("/dev/zero", grid));
  IniFile f;
  QString error;
  EXPECT_FALSE(f.Load(ini, &error));
  EXPECT_TRUE(error.contains("not read")) << error.toStdString();
  QTableWidget table(3, 3);
  error.clear();
  EXPECT_FALSE(GridFile::Load(table, grid, &error));
  EXPECT_TRUE(error.contains("not read")) << error.toStdString();
}

}  // namespace
}  // namespace pellox
