// Every setting of the table taken three ways from one config.ini: by the window (its boxes
// after start-up), by pellox-sim --config (into the recording of its run) and by a replay of
// that recording (into the replaying front end). The same value everywhere; and a value the
// window cannot apply is named in the same words by the window and by pellox-sim, which
// refuses the file.
#include <QComboBox>
#include <QPlainTextEdit>

#include "common/numtext.h"
#include "settings/run_settings.h"
#include "settings/settings_table.h"
#include "tests/app/window/window_fixture.h"
#include "tests/support/qt_gtest_main.h"
#include "tests/tools/run_program.h"
#include "tools/replay/replayer.h"

PELLOX_QT_GTEST_MAIN(QApplication)

namespace pellox::test {
namespace {

using settings::Kind;
using settings::Setting;

// The settings the core reads that config.ini carries.
std::vector<const Setting*> CoreRows() {
  std::vector<const Setting*> rows;
  for (const Setting& row : settings::Rows())
    if (row.stored && !row.absent && row.recorded) rows.push_back(&row);
  return rows;
}

// A value for each row that no start gives it: numbers moved a little off the first-run set,
// check boxes the other way round, go-to-pose.
std::map<std::string, std::string> Values() {
  const RunSettings first = RunSettings::FirstRun();
  std::map<std::string, std::string> values;
  int k = 0;
  for (const Setting* row : CoreRows()) {
    ++k;
    if (row->kind == Kind::kChoice)
      values[row->name] = "1";
    else if (row->kind != Kind::kCheck)
      values[row->name] = FloatToStr(StrToFloat(first.Text(row->name)) + 1e-4 * k);
  }
  for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
    const Setting& row = settings::Of(static_cast<Switch>(i));
    if (row.stored) values[row.name] = first.switches[static_cast<size_t>(i)] ? "False" : "True";
  }
  return values;
}

class SettingsPaths : public WindowTest {
 protected:
  void WriteConfig(const std::string& lines) {
    Put(Path("config.ini").toStdString(), "[Main]\n" + lines);
  }
  Ran Sim(const std::string& args) {
    return RunShell(std::string(PELLOX_SIM) + " --no-progress " + args, Path("sim").toStdString());
  }
  QString Memo() { return Get<QPlainTextEdit>("MemoDebug")->toPlainText(); }
};

TEST_F(SettingsPaths, EveryRowReadsTheSameInTheWindowTheBatchAndTheReplay) {
  const std::map<std::string, std::string> values = Values();
  std::string file;
  for (const auto& [name, value] : values) file += settings::Find(name)->Key() + "=" + value + "\n";
  WriteConfig(file);
  const std::string config = Path("config.ini").toStdString();
  const std::string recording = Path("run.mcap").toStdString();
  const Ran sim = Sim("--config " + config + " --runs 1 --max-time 1 --record " + recording);
  ASSERT_EQ(sim.code, 0) << sim.err;
  Replayer replay;
  std::string error;
  ASSERT_TRUE(replay.Open(recording, &error)) << error;
  replay.Run();
  ASSERT_EQ(replay.Damage(), "");
  const RunSettings replayed = replay.Front().Settings();

  Open();
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    const Setting& row = *settings::Find(name);
    if (row.kind == Kind::kChoice) {
      EXPECT_EQ(Get<QComboBox>(row.name)->currentIndex(), 1);
      EXPECT_EQ(replayed.control_mode, 1);
    } else if (row.kind == Kind::kCheck) {
      const bool on = value == "True";
      EXPECT_EQ(Check(row.name)->isChecked(), on);
      for (int i = 0; i < static_cast<int>(Switch::kCount); ++i) {
        if (Name(static_cast<Switch>(i)) == name) {
          EXPECT_EQ(replayed.switches[static_cast<size_t>(i)], on);
        }
      }
    } else {
      EXPECT_EQ(Edit(row.name)->text().toStdString(), value);
      EXPECT_EQ(replayed.Text(name), value);
    }
  }
}

// What the window cannot apply it names and goes on without; pellox-sim names it alike and
// refuses to run a batch on it.
TEST_F(SettingsPaths, AValueTheWindowCannotApplyIsRefusedInTheSameWords) {
  const struct {
    const char* line;
    const char* said;
  } cases[] = {
      {"CB_MotionComp_Checked=maybe", "CB_MotionComp_Checked is \"maybe\", not True or False"},
      {"CB_ControlMode_ItemIndex=7",
       "CB_ControlMode_ItemIndex is \"7\", not an item of Control mode"},
      {"CB_OdoModel_Checked=1", "CB_OdoModel_Checked is \"1\", not True or False"},
      {"Ed_VMAX_Text=xxxxxxxx", "Ed_VMAX_Text holds 40000 characters, more than its box can show"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    if (line.rfind("Ed_VMAX_Text=", 0) == 0) line = "Ed_VMAX_Text=" + std::string(40000, 'x');
    WriteConfig(line + "\n");
    const Ran sim = Sim("--config " + Path("config.ini").toStdString() + " --runs 1 --max-time 1");
    EXPECT_EQ(sim.code, 2);
    EXPECT_NE(sim.err.find(c.said), std::string::npos) << sim.err;
    Open();
    EXPECT_TRUE(WaitUntil([&] { return Memo().contains(QString::fromUtf8(c.said)); }, 5000))
        << Memo().right(400).toStdString();
    win_->close();
    win_.reset();
  }
}

}  // namespace
}  // namespace pellox::test
