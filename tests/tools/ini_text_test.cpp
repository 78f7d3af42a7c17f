// The Qt-free INI reader and the window's IniFile read every line alike (IniFile parses
// through it); these cases pin the grammar both rely on.
#include "settings/ini_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings/ini_file.h"

namespace pellox {
namespace {

TEST(IniText, TrimsTheBlanksQtTrims) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b \t", "a b"},
      {"\xC2\xA0x\xC2\xA0", "x"},          // no-break space
      {"\xE2\x80\x83y\xE3\x80\x80", "y"},  // em space, ideographic space
      {"\xC3\xA9", "\xC3\xA9"},            // é is not a blank
      {"\xE2\x80\x8B"
       "z",
       "\xE2\x80\x8B"
       "z"},  // zero-width space is not one either
      {" \r\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini::Trim(c.in), c.out) << c.in;
    EXPECT_EQ(QString::fromUtf8(c.in).trimmed().toStdString(), c.out) << c.in;
  }
}

TEST(IniText, ReadsWhatTheWindowsIniFileReads) {
  // Quoted values, comments, a repeated key (the first wins), case of keys and sections,
  // CR-only line ends, a BOM and a last line without a line end.
  const std::string text =
      "\xEF\xBB\xBF; comment\r[Main]\r"
      "Ed_VMAX_Text=40\r"
      "  Edit_Rd_Text =  \"  0.0001\"  \r"
      "Quote_Text=\"\\\"q\\\"\"\r"
      "Bare_Text=\"a\"b\"\r"
      "ed_vmax_text=99\r"
      "Empty_Text=\r"
      "# Ed_X=1\r"
      "[ other ]\rEd_VMAX_Text=7\r"
      "[MAIN]\rLate_Text=x";
  QTemporaryDir dir;
  const QString path = dir.filePath("config.ini");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  IniFile qt;
  ASSERT_TRUE(qt.Load(path));
  ini::IniText plain;
  ASSERT_TRUE(plain.Load(path.toStdString()));
  for (const char* section : {"Main", "other", "main"}) {
    for (const char* key : {"Ed_VMAX_Text", "Edit_Rd_Text", "Quote_Text", "Bare_Text", "Empty_Text",
                            "Late_Text", "# Ed_X", "Missing"}) {
      const auto a = qt.Value(section, key);
      const auto b = plain.Value(section, key);
      ASSERT_EQ(a.has_value(), b.has_value()) << section << "/" << key;
      if (a) {
        EXPECT_EQ(a->toStdString(), *b) << section << "/" << key;
      }
    }
  }
  EXPECT_EQ(*plain.Value("Main", "Ed_VMAX_Text"), "40");
  EXPECT_EQ(*plain.Value("Main", "Edit_Rd_Text"), "  0.0001");
  EXPECT_EQ(*plain.Value("Main", "Quote_Text"), "\"q\"");
  EXPECT_EQ(*plain.Value("Main", "Bare_Text"), "\"a\"b\"");
  EXPECT_EQ(*plain.Value("other", "Ed_VMAX_Text"), "7");
}

// What a file holds that cannot be read is named alike by both readers: lines that are not
// UTF-8, have no "=" or are broken headers (the first named, the rest counted), keys given
// twice. The tools refuse such a file where the window warns and goes on.
TEST(IniText, NamesTheLinesItCannotReadAsTheWindowDoes) {
  const std::string cases[] = {
      "[Main]\nEd_VMAX_Text=40\nEd_VMAX_Text=41\n",
      "[Main]\nno equals sign\n[broken\nA=1\n\xFF\xFE=2\n",
      std::string("\x01\x02\0\xFF junk\n\x80\n<CONFIG>\n", 21),
      "[Main] ; fine\n; comment\n# comment\n\nA=1\n",
  };
  for (const std::string& text : cases) {
    IniFile qt;
    qt.Parse(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    ini::IniText plain;
    plain.Parse(text);
    std::vector<std::string> window;
    for (const QString& p : qt.Problems()) {
      // The window adds what it does with the line (it keeps it); the words before agree.
      window.push_back(p.section(QStringLiteral("; it is kept"), 0, 0).toStdString());
    }
    EXPECT_EQ(plain.Problems(), window) << text;
  }
}

TEST(IniText, MissingFileIsEmptyAndNoError) {
  ini::IniText plain;
  std::string error;
  EXPECT_TRUE(plain.Load("/nonexistent/config.ini", &error));
  EXPECT_TRUE(plain.Empty());
  EXPECT_TRUE(error.empty());
}

// The window's limits for every tool that reads a settings file: a regular file of at most
// 1 MB, the same as IniFile; nothing else is opened (a pipe would block, a device never end).
TEST(IniText, ReadsOnlyRegularFilesUpToTheWindowsLimit) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string d = dir.path().toStdString();
  const auto write = [&](const std::string& name, size_t value_bytes) {
    std::ofstream f(d + "/" + name, std::ios::binary);
    const std::string head = "[Main]\nA=1\nBig=";
    f << head << std::string(value_bytes - head.size() - 1, 'x') << "\n";
    return d + "/" + name;
  };
  const std::string at_limit = write("limit.ini", ini::kMaxFileSize);
  const std::string over = write("over.ini", ini::kMaxFileSize + 1);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"exactly 1 MB", at_limit, true, ""},
      {"one byte more", over, false, "more than a settings file can be (1 MB)"},
      {"a folder", d, false, "is not a regular file"},
      {"an endless device", "/dev/zero", false, "is not a regular file"},
      {"a pipe", d + "/fifo", false, "is not a regular file"},
  };
  for (const Case& c : cases) {
    ini::IniText ini;
    std::string error;
    EXPECT_EQ(ini.Load(c.path, &error), c.ok) << c.name << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(ini.Value("Main", "A").has_value(), c.ok) << c.name;
  }
  // The same limit as the window's own reader.
  EXPECT_EQ(ini::kMaxFileSize, static_cast<size_t>(IniFile::kMaxFileSize));
}

}  // namespace
}  // namespace pellox
