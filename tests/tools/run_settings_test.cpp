// Settings of a headless run: the window's files read without Qt, overrides by name.
#include "settings/run_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTableWidget>
#include <QTemporaryDir>

#include "app/settings/grid_file.h"
#include "settings/first_run.h"
#include "settings/grid_text.h"

namespace pellox {
namespace {

TEST(RunSettings, GridFileCellsReadAsTheWindowWritesThem) {
  // Texts with every character the XML writer escapes, and a non-ASCII one.
  const QList<GridCell> cells = {
      {0, 0, "0.01"}, {1, 0, "a<b>&\"c'"}, {2, 2, "\xC3\xA9 1"}, {1, 2, " lead"}};
  const QByteArray xml = GridFile::ToXml(cells);
  std::string error;
  const auto read = grid::ReadCells(xml.toStdString(), &error);
  EXPECT_TRUE(error.empty()) << error;
  ASSERT_EQ(read.size(), static_cast<size_t>(cells.size()));
  for (qsizetype i = 0; i < cells.size(); ++i) {
    const auto& want = cells[i];
    const auto it = std::find_if(read.begin(), read.end(), [&](const grid::Cell& c) {
      return c.column == want.column && c.row == want.row;
    });
    ASSERT_NE(it, read.end());
    EXPECT_EQ(it->text, want.text.toStdString());
  }
}

TEST(RunSettings, FilesOverTheDesignTimeTexts) {
  QTemporaryDir dir;
  const std::string config = dir.filePath("config.ini").toStdString();
  const std::string pini = dir.filePath("Pini.ini").toStdString();
  RunSettings s;
  std::string error;
  // No files: the first-run set.
  ASSERT_TRUE(RunSettings::FromFiles(config, pini, &s, &error)) << error;
  EXPECT_EQ(s.Text("Ed_MAX_ETF"), "15");
  EXPECT_EQ(s.pini[1][1], "0.01");
  // A stored file rules: boxes it does not name keep their design-time texts, or, as in the
  // window, get the first-run text where the design-time text is no number.
  {
    QFile f(QString::fromStdString(config));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Main]\nEd_VMAX_Text=40\nCB_ControlMode_ItemIndex=1\nEd_XDest_Text=\"  2\"\n");
  }
  {
    QFile f(QString::fromStdString(pini));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(GridFile::ToXml({{1, 1, "0.5"}}));
  }
  ASSERT_TRUE(RunSettings::FromFiles(config, pini, &s, &error)) << error;
  EXPECT_EQ(s.Text("Ed_VMAX"), "40");
  EXPECT_EQ(s.Text("Ed_XDest"), "  2");
  EXPECT_EQ(s.Text("Ed_MAX_ETF"), "15");
  EXPECT_EQ(s.Text("Ed_VALID_BEACON"), "0.2");  // a design-time number stays
  EXPECT_EQ(s.control_mode, 1);
  EXPECT_EQ(s.pini[0][0], "0.1");  // the form's cell
  EXPECT_EQ(s.pini[1][1], "0.5");
  EXPECT_EQ(s.pini[2][2], "");
}

// "Motion compensation" and the localization's newer boxes as the window has them: ticked on
// a first run, unticked for a stored set-up that does not mention them, and as stored
// otherwise.
TEST(RunSettings, NewerBoxesTickedOnAFirstRunOnlyAsStoredOtherwise) {
  QTemporaryDir dir;
  const std::string config = dir.filePath("config.ini").toStdString();
  for (const Switch sw : NewSetupSwitches()) {
    const std::string key = std::string(Name(sw)) + "_Checked";
    SCOPED_TRACE(key);
    const auto index = static_cast<size_t>(sw);
    struct Case {
      std::string file;  // empty: no config.ini
      bool ticked;
    } cases[] = {{"", true},
                 {"[Main]\nEd_VMAX_Text=40\n", false},
                 {"[Main]\n" + key + "=True\n", true},
                 {"[Main]\n" + key + "=False\n", false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file.empty() ? "no file" : c.file);
      QFile::remove(QString::fromStdString(config));
      if (!c.file.empty()) {
        QFile f(QString::fromStdString(config));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.file.c_str());
      }
      RunSettings s;
      std::string error;
      ASSERT_TRUE(RunSettings::FromFiles(config, "", &s, &error)) << error;
      EXPECT_EQ(s.switches[index], c.ticked);
    }
    EXPECT_TRUE(RunSettings::FirstRun().switches[index]);
  }
}

TEST(RunSettings, SetByNameAndClearErrors) {
  RunSettings s = RunSettings::FirstRun();
  std::string error;
  EXPECT_TRUE(s.Set("Ed_GAIN_FWD", "0.8", &error));
  EXPECT_EQ(s.Text("Ed_GAIN_FWD"), "0.8");
  EXPECT_TRUE(s.Set("CB_UseLast", "True", &error));
  EXPECT_TRUE(s.switches[static_cast<size_t>(Switch::CB_UseLast)]);
  EXPECT_TRUE(s.Set("CB_ControlMode", "1", &error));
  EXPECT_EQ(s.control_mode, 1);
  for (const char* bad : {"7", "-1", "0.5", "x"}) {  // the box has two items
    EXPECT_FALSE(s.Set("CB_ControlMode", bad, &error)) << bad;
    EXPECT_NE(error.find("0 (manual) or 1 (go-to-pose)"), std::string::npos) << error;
  }
  EXPECT_EQ(s.control_mode, 1);
  EXPECT_FALSE(s.Set("Ed_NoSuchBox", "1", &error));
  EXPECT_NE(error.find("unknown setting \"Ed_NoSuchBox\""), std::string::npos) << error;
  EXPECT_FALSE(s.Set("CB_UseLast", "maybe", &error));
  EXPECT_NE(error.find("1 or 0"), std::string::npos) << error;
}

}  // namespace
}  // namespace pellox
