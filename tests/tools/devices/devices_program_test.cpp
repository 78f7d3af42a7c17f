// The pellox-devices program as an operator or a script runs it: --help, a bad option, the
// printed device paths and links, unplugging by signal, and a clean end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/qt_gtest_main.h"
#include "tests/support/wait_until.h"

PELLOX_QT_GTEST_MAIN(QCoreApplication)

namespace pellox::test {
namespace {

const QString kProgram = QStringLiteral(PELLOX_DEVICES_PROGRAM);

TEST(DevicesProgram, HelpAndBadOptions) {
  QProcess p;
  p.start(kProgram, {"--help"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(p.readAllStandardOutput().contains("--link-dir DIR"));

  p.start(kProgram, {"--slip", "fast"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_EQ(p.readAllStandardError().trimmed(), "pellox-devices: --slip: \"fast\" is not a number");
}

// Every option's value is read whole: the message names the option and the value, exit 2,
// and nothing is started or written.
TEST(DevicesProgram, BadOptionsNameTheOptionAndTheValue) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString config = dir.filePath("config.ini");
  const QString written = dir.filePath("written.ini");
  {
    std::ofstream f(config.toStdString());
    f << "[Main]\nBeacon1_X_Text=1.5\n";
  }
  // Geometry the options refuse is refused in a config.ini too, named by file and key.
  const QString zero_tick = dir.filePath("zero_tick.ini");
  const QString negative_wheel = dir.filePath("negative_wheel.ini");
  const QString zero_wheel = dir.filePath("zero_wheel.ini");
  std::ofstream(zero_tick.toStdString()) << "[Main]\nEd_TicksToMeters_Text=0\n";
  std::ofstream(negative_wheel.toStdString()) << "[Main]\nEd_WheelDistance_Text=-1\n";
  std::ofstream(zero_wheel.toStdString()) << "[Main]\nEd_WheelDistance_Text= 0 \n";
  struct Case {
    QStringList args;
    const char* message;
  };
  const Case cases[] = {
      {{"--seed", "4.7"}, "--seed: \"4.7\" is not a whole number"},
      {{"--seed", "4294967296"}, "--seed: must be a whole number from 0 to 4294967295"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"--link-dir", "--no-status"}, "--link-dir needs a value, not \"--no-status\""},
      {{"--truth", ""}, "--truth needs a value"},
      {{"--parent-pid"}, "--parent-pid needs a value"},
      {{"--parent-pid", "0"}, "--parent-pid: must be a whole number from 1 to 2147483647"},
      {{"--beacon2", "1,2,"},
       "--beacon2: expected 2 numbers X,Y separated by commas, not \"1,2,\""},
      {{"--room", "0,0,1"}, "--room: expected 4 numbers"},
      {{"--per-packet", "40.5"}, "--per-packet: \"40.5\" is not a whole number"},
      {{"--per-packet", "129"}, "--per-packet: must be a whole number from 1 to 128"},
      {{"--samples", "5000"}, "--samples: must be a whole number from 0 to 4096"},
      {{"--samples", "1e10"}, "--samples: must be a whole number from 0 to 4096"},
      {{"--count-jump", "-1"}, "--count-jump: must be a whole number from 0 to 2147483647"},
      {{"--burst", "1e12"}, "--burst: must be a whole number from 0 to 2147483647"},
      {{"--junk", "nan"}, "--junk: \"nan\" is not a number"},
      {{"--period", "inf"}, "--period: \"inf\" is not a number"},
      {{"--slip", "-0.5"}, "--slip: must not be negative"},
      {{"--no-status=1"}, "--no-status takes no value"},
      {{"--config", config, "--write-config", config}, "is the input"},
      {{"--config", config, "--truth", config}, "is the input"},
      // The world's draws, each with its bounds, and each in its world.
      {{"--world", "odd"}, "--world takes realistic or ideal, not \"odd\""},
      {{"--wheel-error", "21"}, "--wheel-error: must be from 0 to 20, not \"21\""},
      {{"--base-error", "-1"}, "--base-error: must be from 0 to 20, not \"-1\""},
      {{"--slip-sd", "x"}, "--slip-sd: \"x\" is not a number"},
      {{"--encoder-jitter", "11"}, "--encoder-jitter: must be from 0 to 10, not \"11\""},
      {{"--placement", "0.03"}, "--placement: expected 2 numbers M,DEG"},
      {{"--placement", "2,3"}, "--placement: must be from 0 to 1, not \"2\""},
      {{"--rev-hz-range", "8,7"}, "--rev-hz-range: LO must not be above HI, not \"8,7\""},
      {{"--rev-hz-range", "0,7"}, "--rev-hz-range: must be above 0 and at most 20, not \"0\""},
      {{"--rev-drift", "25"}, "--rev-drift: must be from 0 to 20, not \"25\""},
      {{"--spin-up", "11"}, "--spin-up: must be from 0 to 10, not \"11\""},
      {{"--stray", "1.5"}, "--stray: must be from 0 to 1, not \"1.5\""},
      {{"--usb-flush", "16,62.5"}, "--usb-flush: \"62.5\" is not a whole number"},
      {{"--usb-flush", "16,0"}, "--usb-flush: must be a whole number from 1 to 4096, not \"0\""},
      {{"--push", "-1,0,0,0"}, "--push: T must not be negative, not \"-1,0,0,0\""},
      {{"--push", "1,0,0"}, "--push: expected 4 numbers T,DX,DY,DEG"},
      {{"--world", "ideal", "--spin-up", "2"},
       "--spin-up is for the realistic world, not --world ideal"},
      {{"--encoder-noise", "0.1"}, "--encoder-noise is for --world ideal"},
      {{"--rev-hz", "8"}, "--rev-hz is for --world ideal"},
      // A report every few years would be no board at all.
      {{"--period", "1e12"}, "--period: must be from 1 to 60000, not \"1e12\""},
      {{"--period", "0.5"}, "--period: must be from 1 to 60000"},
      {{"--config", zero_tick}, "zero_tick.ini, Ed_TicksToMeters_Text: must be above 0, not \"0\""},
      {{"--config", negative_wheel},
       "negative_wheel.ini, Ed_WheelDistance_Text: must be above 0, not \"-1\""},
      {{"--config", zero_wheel}, "zero_wheel.ini, Ed_WheelDistance_Text: must be above 0"},
      {{"--", "--seed", "1"}, "unexpected argument \"--seed\""},
  };
  for (const Case& c : cases) {
    const std::string name = c.args.join(' ').toStdString();
    // Were the case taken, the program would write its config and end. The case's options
    // come last: "--parent-pid" is then the very last argument, its --write-config counts.
    QProcess p;
    p.start(kProgram, QStringList{"--no-status", "--write-config", written} << c.args);
    ASSERT_TRUE(p.waitForFinished(10000)) << name;
    EXPECT_EQ(p.exitCode(), 2) << name;
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains(c.message)) << name << ": " << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(written)) << name << ": the config was written";
  }
  QFile f(config);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "[Main]\nBeacon1_X_Text=1.5\n") << "the input was written over";

  // What the help promises is taken: --samples 0 (as many as the wire carries), a seed in
  // exponent form, a negative angle, a value after "=".
  for (const QStringList& args : {QStringList{"--samples", "0"}, QStringList{"--seed", "1e3"},
                                  QStringList{"--offset-ang", "-5"}, QStringList{"--slip=0.9"},
                                  QStringList{"--world", "ideal", "--encoder-noise", "0.1"},
                                  QStringList{"--push", "1,0.3,0,20", "--push", "2,0,0,-5"},
                                  QStringList{"--usb-flush", "0,1", "--placement", "0,0"}}) {
    QProcess p;
    p.start(kProgram, QStringList(args) << "--write-config" << written);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::remove(written)) << args.join(' ').toStdString();
  }
}

TEST(DevicesProgram, HelpListsEveryOptionAndWinsOverABadOne) {
  for (const QStringList& args : {QStringList{"--help"}, QStringList{"--slip", "fast", "-h"}}) {
    QProcess p;
    p.start(kProgram, args);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardError(), "");
    const QByteArray out = p.readAllStandardOutput();
    for (const char* option : {"--config FILE",
                               "--beacon1 X,Y",
                               "--post-radius R",
                               "--room XMIN,YMIN,XMAX,YMAX",
                               "--meters-per-tick M",
                               "--wheel-dist M",
                               "--offset-ang DEG",
                               "--start X,Y,DEG",
                               "--seed N",
                               "--world KIND",
                               "--wheel-error PCT",
                               "--base-error PCT",
                               "--placement M,DEG",
                               "--slip-sd PCT",
                               "--encoder-jitter MS",
                               "--rev-hz-range LO,HI",
                               "--rev-drift PCT",
                               "--spin-up S",
                               "--stray P",
                               "--usb-flush MS,BYTES",
                               "--push T,DX,DY,DEG",
                               "--period MS",
                               "--slip F",
                               "--encoder-noise T",
                               "--silence-after S",
                               "--only-left",
                               "--count-jump T",
                               "--rev-hz HZ",
                               "--samples N",
                               "--per-packet N",
                               "--range-noise MM",
                               "--max-range M",
                               "--junk P",
                               "--truncate P",
                               "--oversize P",
                               "--burst N",
                               "--link-dir DIR",
                               "--write-config FILE",
                               "--truth FILE",
                               "--no-status",
                               "--version",
                               "--parent-pid PID",
                               "Signals: SIGUSR1"})
      EXPECT_TRUE(out.contains(option)) << option;
  }
  QProcess v;
  v.start(kProgram, {"--version"});
  ASSERT_TRUE(v.waitForFinished(10000));
  EXPECT_EQ(v.exitCode(), 0);
  EXPECT_TRUE(v.readAllStandardOutput().startsWith("pellox-devices "));
}

TEST(DevicesProgram, LinksFollowTheDevicesThroughUnplugAndEnd) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess p;
  p.start(kProgram, {"--link-dir", dir.path(), "--no-status"});
  QByteArray out;
  ASSERT_TRUE(WaitUntil(
      [&] {
        out += p.readAllStandardOutput();
        return out.contains("links:");
      },
      10000))
      << out.toStdString();
  const QString board = dir.filePath("ttyBOARD");
  const QString scanner = dir.filePath("ttySCANNER");
  const QString first = QFileInfo(board).symLinkTarget();
  EXPECT_TRUE(out.contains(("board: " + first).toUtf8())) << out.toStdString();
  EXPECT_TRUE(QFileInfo::exists(first));
  EXPECT_TRUE(QFileInfo::exists(scanner));

  // SIGUSR1 unplugs the board (its line goes), again plugs a new one in behind the link.
  ::kill(static_cast<pid_t>(p.processId()), SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(board); }, 5000));
  ::kill(static_cast<pid_t>(p.processId()), SIGUSR1);
  EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(board); }, 5000));
  EXPECT_TRUE(QFileInfo::exists(QFileInfo(board).symLinkTarget()));

  p.terminate();  // SIGTERM: a clean end takes the links away
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_FALSE(QFileInfo(board).isSymLink());
  EXPECT_FALSE(QFileInfo(scanner).isSymLink());
}

// What the seed drew is printed at start on standard error: the same for the same seed,
// another for another, and the ideal world says it is one.
TEST(DevicesProgram, TheWorldOfTheSeedIsPrintedAtStart) {
  const auto world_line = [](const QStringList& args) {
    QTemporaryDir dir;
    QProcess p;
    p.start(kProgram, QStringList{"--link-dir", dir.path(), "--no-status"} << args);
    QByteArray err;
    const bool printed = WaitUntil(
        [&] {
          err += p.readAllStandardError();
          return err.contains('\n') || p.state() == QProcess::NotRunning;
        },
        10000);
    p.terminate();
    p.waitForFinished(10000);
    EXPECT_TRUE(printed);
    return err.left(err.indexOf('\n')).toStdString();
  };
  const std::string a = world_line({"--seed", "7"});
  EXPECT_EQ(a.rfind("world realistic: wheel radius left x", 0), 0u) << a;
  EXPECT_EQ(world_line({"--seed", "7"}), a);
  EXPECT_NE(world_line({"--seed", "8"}), a);
  EXPECT_EQ(world_line({"--world", "ideal"}),
            "world ideal: the parameters exactly, scanner 7.00 Hz");
}

// Starts the program on `dir` and waits until it has printed its links.
bool StartOn(QProcess& p, const QString& dir, QByteArray* out) {
  p.start(kProgram, {"--link-dir", dir, "--no-status"});
  return WaitUntil(
             [&] {
               *out += p.readAllStandardOutput();
               return out->contains("links:") || p.state() == QProcess::NotRunning;
             },
             10000) &&
         out->contains("links:");
}

TEST(DevicesProgram, ASecondInstanceOnTheSameLinkFolderIsRefusedAndTheFirstKeepsItsLinks) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess first;
  QByteArray out;
  ASSERT_TRUE(StartOn(first, dir.path(), &out)) << out.toStdString();
  const QString board = dir.filePath("ttyBOARD");
  const QString target = QFileInfo(board).symLinkTarget();

  QProcess second;
  second.start(kProgram, {"--link-dir", dir.path(), "--no-status"});
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 2);
  EXPECT_TRUE(second.readAllStandardError().contains("is in use by another pellox-devices"));
  EXPECT_EQ(QFileInfo(board).symLinkTarget(), target);  // untouched by the second

  first.terminate();
  ASSERT_TRUE(first.waitForFinished(10000));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_FALSE(QFileInfo(board).isSymLink());
  // Free again: a new instance takes the folder.
  QProcess third;
  out.clear();
  EXPECT_TRUE(StartOn(third, dir.path(), &out)) << out.toStdString();
  third.terminate();
  ASSERT_TRUE(third.waitForFinished(10000));
}

// A killed emulator (kill -9) leaves its links pointing at lines that are gone: the next one
// on the folder takes them over, since it holds the lock their maker held. Piped into a
// reader that goes away, it still ends cleanly on SIGTERM and takes its links away.
TEST(DevicesProgram, LinksOfAKilledEmulatorAreTakenOverAndAClosedPipeEndsNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString board = dir.filePath("ttyBOARD");
  QProcess killed;
  QByteArray out;
  ASSERT_TRUE(StartOn(killed, dir.path(), &out)) << out.toStdString();
  ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
  ASSERT_TRUE(killed.waitForFinished(10000));
  ASSERT_TRUE(QFileInfo(board).isSymLink()) << "the killed one took its link away";

  QProcess next;
  out.clear();
  ASSERT_TRUE(StartOn(next, dir.path(), &out))
      << out.toStdString() << next.readAllStandardError().toStdString();
  EXPECT_TRUE(QFileInfo::exists(QFileInfo(board).symLinkTarget()));
  EXPECT_TRUE(out.contains(("board: " + QFileInfo(board).symLinkTarget()).toUtf8()));
  next.terminate();
  ASSERT_TRUE(next.waitForFinished(10000));
  EXPECT_EQ(next.exitCode(), 0);
  EXPECT_FALSE(QFileInfo(board).isSymLink());

  // Its output and status lines into "head -1", which ends after the first line: SIGTERM
  // then still ends it with its links removed (its last status line goes into the closed
  // pipe, which used to kill it by SIGPIPE first).
  const QString head_done = dir.filePath("head-done");
  QProcess piped;
  piped.start("sh", {"-c", "exec " + kProgram + " --link-dir " + dir.path() +
                               " 2>&1 | (head -1 >/dev/null; touch " + head_done + "; sleep 30)"});
  ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(head_done); }, 10000));
  QProcess find;
  find.start("pgrep", {"-x", "-P", QString::number(piped.processId()), "pellox-devices"});
  ASSERT_TRUE(find.waitForFinished(10000));
  const pid_t pid = find.readAllStandardOutput().trimmed().toInt();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(QFileInfo(board).isSymLink());
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(
      WaitUntil([&] { return ::kill(pid, 0) != 0 || !QFileInfo(board).isSymLink(); }, 10000));
  EXPECT_FALSE(QFileInfo(board).isSymLink())
      << "the links stayed: it was killed before it could remove them";
  piped.kill();
  piped.waitForFinished(10000);
}

// A truth file that cannot be written ends the emulator with the file and the reason named,
// exit 1, on a full device as past a file size limit (which would otherwise kill it).
TEST(DevicesProgram, ATruthFileThatCannotBeWrittenEndsItNamingTheFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString truth = dir.filePath("truth.csv");
  struct Case {
    const char* name;
    QString command;
    QString message;
  };
  const Case cases[] = {
      {"a full device", "exec " + kProgram + " --no-status --truth /dev/full",
       "cannot write /dev/full: No space left"},
      {"past the file size limit",
       "ulimit -f 1; exec " + kProgram + " --no-status --period 1 --truth " + truth,
       "cannot write " + truth + ": File too large"},
  };
  for (const Case& c : cases) {
    QProcess p;
    p.start("sh", {"-c", c.command});
    ASSERT_TRUE(p.waitForFinished(20000)) << c.name << ": it went on";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.name;
    EXPECT_EQ(p.exitCode(), 1) << c.name;
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains(c.message.toUtf8())) << c.name << ": " << err.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(truth)) << "left half written";
}

TEST(DevicesProgram, FilesItDidNotMakeAreNeverOverwrittenNorRemoved) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const QString&)> make;  // puts something at the path
  };
  const Case cases[] = {
      {"a regular file", "ttyBOARD",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("the operator's notes\n");
       }},
      {"a link to something else", "ttySCANNER",
       [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/null", path)); }},
      {"a folder", "ttyBOARD", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(c.file);
    c.make(path);
    const QFileInfo before(path);
    QProcess p;
    p.start(kProgram, {"--link-dir", dir.path(), "--no-status"});
    ASSERT_TRUE(p.waitForFinished(10000)) << c.name;
    EXPECT_EQ(p.exitCode(), 2) << c.name;
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("was not made by this pellox-devices"))
        << c.name << ": " << err.toStdString();
    const QFileInfo after(path);
    EXPECT_TRUE(after.exists() || after.isSymLink()) << c.name << ": removed";
    EXPECT_EQ(after.isSymLink(), before.isSymLink()) << c.name;
    EXPECT_EQ(after.symLinkTarget(), before.symLinkTarget()) << c.name;
    EXPECT_EQ(after.isDir(), before.isDir()) << c.name;
    if (after.isFile() && !after.isSymLink()) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), "the operator's notes\n") << c.name;
    }
    // The other link, which it did make, is taken away again.
    const QString other = dir.filePath(QString(c.file) == "ttyBOARD" ? "ttySCANNER" : "ttyBOARD");
    EXPECT_FALSE(QFileInfo(other).isSymLink()) << c.name;
  }
}

TEST(DevicesProgram, ConfigFilesGetTheWindowsLimits) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    std::ofstream big(dir.filePath("big.ini").toStdString());
    big << "[Main]\nBig=" << std::string(1024 * 1024 + 10, 'x') << "\n";
  }
  struct Case {
    const char* name;
    QString path;
    const char* message;
  };
  const Case cases[] = {
      {"a folder", dir.path(), "is not a regular file"},
      {"an endless device", "/dev/zero", "is not a regular file"},
      {"a file over 1 MB", dir.filePath("big.ini"), "more than a settings file can be"},
      {"a missing file", dir.filePath("none.ini"), "no such file"},
  };
  for (const Case& c : cases) {
    QProcess p;
    p.start(kProgram, {"--config", c.path, "--no-status"});
    ASSERT_TRUE(p.waitForFinished(10000)) << c.name;
    EXPECT_EQ(p.exitCode(), 2) << c.name;
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains(c.message)) << c.name << ": " << err.toStdString();
  }
}

// A process is gone when it no longer exists or is a zombie nobody has reaped yet.
bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

TEST(DevicesProgram, EndsWithItsParentEvenWhenTheParentIsKilled) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A script that starts the emulator as the demo does, then is killed with SIGKILL (no trap
  // can run): the emulator ends by itself and takes its links away.
  QProcess script;
  script.start("sh", {"-c", QString("'%1' --parent-pid $$ --link-dir '%2' --no-status >/dev/null & "
                                    "echo $!; wait")
                                .arg(kProgram, dir.path())});
  QByteArray out;
  ASSERT_TRUE(WaitUntil(
      [&] {
        out += script.readAllStandardOutput();
        return out.contains('\n') && QFileInfo(dir.filePath("ttySCANNER")).isSymLink();
      },
      10000))
      << out.toStdString();
  const pid_t emulator = static_cast<pid_t>(out.trimmed().toLong());
  ASSERT_GT(emulator, 0);
  ::kill(static_cast<pid_t>(script.processId()), SIGKILL);
  ASSERT_TRUE(script.waitForFinished(10000));
  EXPECT_TRUE(WaitUntil([&] { return Gone(emulator); }, 10000));
  EXPECT_FALSE(QFileInfo(dir.filePath("ttyBOARD")).isSymLink());
  EXPECT_FALSE(QFileInfo(dir.filePath("ttySCANNER")).isSymLink());

  // A --parent-pid that is not its parent is a mistake: refused at once.
  QProcess wrong;
  wrong.start(kProgram, {"--parent-pid", "1", "--no-status"});
  ASSERT_TRUE(wrong.waitForFinished(10000));
  EXPECT_EQ(wrong.exitCode(), 2);
  EXPECT_TRUE(wrong.readAllStandardError().contains("parent process 1"));
}

// The pid of the running pellox-devices whose command line names `dir`, or 0.
pid_t EmulatorOn(const QString& dir) {
  for (const QFileInfo& e : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const long pid = e.fileName().toLong(&number);
    if (!number) continue;
    QFile f(e.filePath() + "/cmdline");
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray cmd = f.readAll();
    if (cmd.contains("pellox-devices") && cmd.contains("--truth") && cmd.contains(dir.toUtf8()) &&
        !Gone(static_cast<pid_t>(pid)))
      return static_cast<pid_t>(pid);
  }
  return 0;
}

// scripts/demo.sh ended by SIGTERM or SIGKILL: the emulator never outlives it (and on
// SIGTERM, the window neither). The script runs from a copy of the tree with the real
// emulator and a stand-in for the window that waits to be ended.
TEST(DevicesProgram, TheDemoScriptNeverLeavesTheEmulatorRunning) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir().mkpath(root.filePath("scripts")));
    ASSERT_TRUE(QDir().mkpath(root.filePath("build/app")));
    ASSERT_TRUE(QDir().mkpath(root.filePath("build/tools/devices")));
    ASSERT_TRUE(
        QFile::copy(PELLOX_SOURCE_DIR "/scripts/demo.sh", root.filePath("scripts/demo.sh")));
    ASSERT_TRUE(QFile::link(kProgram, root.filePath("build/tools/devices/pellox-devices")));
    {
      QFile app(root.filePath("build/app/pellox"));
      ASSERT_TRUE(app.open(QIODevice::WriteOnly));
      app.write("#!/bin/sh\necho $$ > window.pid\nexec tail -f /dev/null\n");
    }
    QFile::setPermissions(root.filePath("build/app/pellox"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString dir = root.filePath("demo");
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    script.setProcessEnvironment(env);
    script.start("bash", {root.filePath("scripts/demo.sh"), dir});
    pid_t emulator = 0;
    const QString window_pid = dir + "/window.pid";
    ASSERT_TRUE(WaitUntil(
        [&] {
          emulator = EmulatorOn(dir);
          return emulator > 0 && QFileInfo(window_pid).size() > 0;
        },
        10000))
        << sig << ": " << script.readAllStandardError().toStdString();
    QFile f(window_pid);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t window = static_cast<pid_t>(f.readAll().trimmed().toLong());
    ASSERT_GT(window, 0);

    ::kill(static_cast<pid_t>(script.processId()), sig);
    ASSERT_TRUE(script.waitForFinished(10000));
    EXPECT_TRUE(WaitUntil([&] { return Gone(emulator); }, 10000)) << sig;
    EXPECT_FALSE(QFileInfo(dir + "/ttyBOARD").isSymLink()) << sig;
    if (sig == SIGTERM) {
      EXPECT_TRUE(WaitUntil([&] { return Gone(window); }, 10000));
    }
    ::kill(window, SIGKILL);  // a window left by SIGKILL: nothing can tell it
  }
}

}  // namespace
}  // namespace pellox::test
