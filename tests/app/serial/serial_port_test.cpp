#include "app/serial/serial_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/pty_pair.h"
#include "tests/support/qt_gtest_main.h"
#include "tests/support/wait_until.h"

PELLOX_QT_GTEST_MAIN(QCoreApplication)

namespace pellox {
namespace {

using test::PtyPair;
using test::WaitUntil;

constexpr int kTimeoutMs = 10000;

QString Path(const PtyPair& pty) { return QString::fromStdString(pty.SlavePath()); }

std::string Bytes(const QByteArray& b) { return b.toStdString(); }

// Collects every byte the port announces, the way the window's receive handler does.
struct Receiver {
  explicit Receiver(SerialPort& port) : port(port) {
    QObject::connect(&port, &SerialPort::RxData, [this] {
      ++events;
      got += Bytes(this->port.ReadData());
    });
  }
  bool WaitFor(size_t n) {
    return WaitUntil([&] { return got.size() >= n; }, kTimeoutMs);
  }
  SerialPort& port;
  std::string got;
  int events = 0;
};

// Reads the master side until `n` bytes have come (or the deadline passed).
std::string ReadMasterFor(PtyPair& pty, size_t n) {
  std::string got;
  WaitUntil(
      [&] {
        got += pty.ReadMaster();
        return got.size() >= n;
      },
      kTimeoutMs);
  return got;
}

// Bytes waiting in the line's input queue, i.e. not yet taken by the port.
int SlaveQueued(const PtyPair& pty) {
  int n = 0;
  return ioctl(pty.SlaveFd(), FIONREAD, &n) == 0 ? n : -1;
}

std::string AllByteValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// --- opening, settings, both directions at both rates ---------------------------------------

class SerialPortAtRate : public ::testing::TestWithParam<qint32> {};

TEST_P(SerialPortAtRate, OpensRaw8N1AtItsRateAndCarriesEveryByteValueBothWays) {
  const qint32 rate = GetParam();
  PtyPair pty;
  SerialPort port("/dev/ttyUSB0", rate);
  QSignalSpy state(&port, &SerialPort::OpenStateChanged);
  Receiver rx(port);
  EXPECT_EQ(port.Device(), "/dev/ttyUSB0");
  EXPECT_FALSE(port.IsOpen());

  port.SetDevice(Path(pty));
  port.Open();
  ASSERT_TRUE(port.IsOpen());
  ASSERT_EQ(state.count(), 1);
  EXPECT_TRUE(state.at(0).at(0).toBool());

  EXPECT_EQ(pty.SlaveBaudRate(), rate);
  termios t{};
  ASSERT_EQ(tcgetattr(pty.SlaveFd(), &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);

  // Every value, including NUL, CR, LF, XON and XOFF, passes untouched in both directions.
  const std::string all = AllByteValues();
  ASSERT_TRUE(pty.WriteMaster(all));
  ASSERT_TRUE(rx.WaitFor(all.size()));
  EXPECT_EQ(rx.got, all);
  EXPECT_EQ(port.WriteData(QByteArray::fromStdString(all)), qint64(all.size()));
  EXPECT_EQ(ReadMasterFor(pty, all.size()), all);

  port.Close();
  EXPECT_FALSE(port.IsOpen());
  ASSERT_EQ(state.count(), 2);
  EXPECT_FALSE(state.at(1).at(0).toBool());
}

INSTANTIATE_TEST_SUITE_P(MotorBoardAndScanner, SerialPortAtRate, ::testing::Values(115200, 128000));

// --- receiving ---------------------------------------------------------------------------------

TEST(SerialPort, ManyChunksArriveInOrderNoneLostOrRepeated) {
  PtyPair pty;
  SerialPort port(Path(pty), 128000);
  Receiver rx(port);
  port.Open();

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255), size(1, 3000), pause(0, 3);
  std::string sent;
  while (sent.size() < 200 * 1024) {
    std::string chunk(size(rng), '\0');
    for (char& c : chunk) c = static_cast<char>(byte(rng));
    ASSERT_TRUE(pty.WriteMaster(chunk));
    sent += chunk;
    // Sometimes let the port read at once, sometimes let several chunks pile up.
    if (pause(rng) == 0) test::ProcessPendingEvents();
  }
  ASSERT_TRUE(rx.WaitFor(sent.size())) << rx.got.size() << " of " << sent.size();
  // Nothing more turns up afterwards.
  test::ProcessPendingEvents();
  EXPECT_EQ(rx.got.size(), sent.size());
  EXPECT_TRUE(rx.got == sent);
  EXPECT_GT(rx.events, 1);
}

TEST(SerialPort, ReceiveEventIsNotReenteredByANestedEventLoop) {
  PtyPair pty;
  SerialPort port(Path(pty), 115200);
  port.Open();
  int depth = 0, max_depth = 0, calls = 0;
  std::string got;
  QObject::connect(&port, &SerialPort::RxData, [&] {
    ++depth;
    max_depth = std::max(max_depth, depth);
    got += Bytes(port.ReadData());
    if (++calls == 1) {
      // A handler that opens a dialog runs the event loop while more bytes come in.
      EXPECT_TRUE(pty.WriteMaster("second"));
      EXPECT_TRUE(WaitUntil([&] { return port.BytesWaiting() >= 6; }, kTimeoutMs));
      got += "|";
    }
    --depth;
  });
  ASSERT_TRUE(pty.WriteMaster("first"));
  ASSERT_TRUE(WaitUntil([&] { return got.size() >= 12; }, kTimeoutMs)) << got;
  EXPECT_EQ(got, "first|second");
  EXPECT_EQ(max_depth, 1);
}

// --- sending -----------------------------------------------------------------------------------

TEST(SerialPort, WritesLeaveAsTheyStandInOrder) {
  PtyPair pty;
  SerialPort port(Path(pty), 115200);
  port.Open();
  const std::vector<std::string> frames = {"L0050", "R0000", "S0000", std::string("\xA5\x60", 2),
                                           std::string("a\0b\r\n", 5)};
  std::string expect;
  for (const auto& f : frames) {
    EXPECT_EQ(port.WriteData(QByteArray::fromStdString(f)), qint64(f.size()));
    expect += f;
  }
  EXPECT_EQ(port.WriteData(QByteArray()), 0);
  EXPECT_EQ(ReadMasterFor(pty, expect.size()), expect);

  // A write larger than the line's buffer goes out whole as the device takes it.
  std::string big(100 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  EXPECT_EQ(port.WriteData(QByteArray::fromStdString(big)), qint64(big.size()));
  EXPECT_TRUE(ReadMasterFor(pty, big.size()) == big);
}

// Reads the master side without running the event loop: only bytes that left the port
// without waiting for it can come.
std::string ReadMasterWithoutEventLoop(PtyPair& pty, size_t n) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pty.MasterFd(), POLLIN, 0};
    if (poll(&p, 1, 100) > 0) got += pty.ReadMaster();
  }
  return got;
}

TEST(SerialPort, WritesLeaveAtOnceAndStayInOrderBehindAFullLine) {
  PtyPair pty;
  SerialPort port(Path(pty), 115200);
  port.Open();
  // A wheel command pair is on the line before the handler that wrote it returns.
  EXPECT_EQ(port.WriteData("L1000"), 5);
  EXPECT_EQ(port.WriteData("R0000"), 5);
  EXPECT_EQ(ReadMasterWithoutEventLoop(pty, 10), "L1000R0000");

  // More than the line takes at once: the rest waits for the event loop, and a frame written
  // meanwhile goes after it, never ahead.
  std::string big(100 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 241);
  EXPECT_EQ(port.WriteData(QByteArray::fromStdString(big)), qint64(big.size()));
  EXPECT_EQ(port.WriteData("S0000"), 5);
  EXPECT_EQ(port.WriteData("R0001"), 5);
  EXPECT_TRUE(ReadMasterFor(pty, big.size() + 10) == big + "S0000R0001");
}

TEST(SerialPort, WritesWhileClosedAreDropped) {
  PtyPair pty;
  SerialPort port(Path(pty), 115200);
  EXPECT_EQ(port.WriteData("L0050"), 0);  // never opened
  port.Open();
  port.Close();
  EXPECT_EQ(port.WriteData("S0000"), 0);  // closed again
  EXPECT_EQ(port.ReadData(), QByteArray());
  port.Open();
  EXPECT_EQ(port.WriteData("R0001"), 5);
  EXPECT_EQ(ReadMasterFor(pty, 5), "R0001");
  test::ProcessPendingEvents();
  EXPECT_EQ(pty.ReadMaster(), "");
}

// --- closing -----------------------------------------------------------------------------------

TEST(SerialPort, CloseLetsWrittenBytesGoAndDiscardsPendingInput) {
  PtyPair pty;
  SerialPort port(Path(pty), 115200);
  Receiver rx(port);
  port.Open();

  // Written, then closed before the event loop ran: the bytes still leave.
  port.WriteData("S0000");
  port.Close();
  EXPECT_EQ(ReadMasterFor(pty, 5), "S0000");

  // Input the port has taken but nobody has read, and input still in the line: both discarded.
  port.Open();
  QObject::disconnect(&port, &SerialPort::RxData, nullptr, nullptr);
  ASSERT_TRUE(pty.WriteMaster("taken"));
  ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == 5; }, kTimeoutMs));
  port.Close();
  port.Open();
  ASSERT_TRUE(pty.WriteMaster("queued"));
  // Wait, without running the event loop (the port would take them), until the line holds them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (SlaveQueued(pty) < 6 && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(SlaveQueued(pty), 6);
  port.Close();
  EXPECT_EQ(SlaveQueued(pty), 0);
  port.Open();
  Receiver fresh(port);
  ASSERT_TRUE(pty.WriteMaster("new"));
  ASSERT_TRUE(fresh.WaitFor(3));
  EXPECT_EQ(fresh.got, "new");
}

TEST(SerialPort, ClosingAClosedPortAndOpeningAnOpenPortDoNothing) {
  PtyPair first, second;
  SerialPort port(Path(first), 115200);
  QSignalSpy state(&port, &SerialPort::OpenStateChanged);
  port.Close();
  EXPECT_EQ(state.count(), 0);

  port.Open();
  // A name typed while open takes effect at the next opening only.
  port.SetDevice(Path(second));
  port.Open();
  EXPECT_EQ(state.count(), 1);
  port.WriteData("A");
  EXPECT_EQ(ReadMasterFor(first, 1), "A");
  EXPECT_EQ(second.ReadMaster(), "");

  port.Close();
  port.Close();
  EXPECT_EQ(state.count(), 2);
  port.Open();
  port.WriteData("B");
  EXPECT_EQ(ReadMasterFor(second, 1), "B");
  EXPECT_EQ(first.ReadMaster(), "");
  EXPECT_EQ(state.count(), 3);
}

// --- opening failures ---------------------------------------------------------------------------

TEST(SerialPort, OpeningAnUnusableDeviceThrowsTheExactTextAndStaysClosed) {
  PtyPair pty;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile plain(dir.filePath("plain.txt"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  const QString names[] = {
      "/dev/ttyPELLOX_missing",   // no such device
      "",                         // empty box
      " " + Path(pty),            // leading blank: taken as typed, not trimmed
      Path(pty).mid(5),           // "pts/N" is a relative path, not a name under /dev
      dir.filePath("plain.txt"),  // a file that is no terminal
      dir.path(),                 // a directory
  };
  for (const QString& name : names) {
    SerialPort port("/dev/ttyACM0", 128000);
    QSignalSpy state(&port, &SerialPort::OpenStateChanged);
    port.SetDevice(name);
    EXPECT_EQ(port.Device(), name);
    try {
      port.Open();
      ADD_FAILURE() << "opened '" << name.toStdString() << "'";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not open device " + name.toStdString());
    }
    EXPECT_FALSE(port.IsOpen()) << name.toStdString();
    EXPECT_EQ(state.count(), 0);
    EXPECT_EQ(port.WriteData("x"), 0);
  }
}

TEST(SerialPort, ADeviceHeldByTheOtherPortCannotBeOpenedTwice) {
  PtyPair pty;
  auto motors = std::make_unique<SerialPort>(Path(pty), 115200);
  SerialPort lidar(Path(pty), 128000);
  motors->Open();
  EXPECT_THROW(lidar.Open(), std::runtime_error);
  EXPECT_FALSE(lidar.IsOpen());
  motors.reset();  // destroying an open port closes it
  lidar.Open();
  EXPECT_TRUE(lidar.IsOpen());
}

// --- a device that vanishes ---------------------------------------------------------------------

TEST(SerialPort, UnpluggedDeviceIsReportedOnceClosesAndAFreshDeviceOpens) {
  auto pty = std::make_unique<PtyPair>();
  const QString path = Path(*pty);
  SerialPort port(path, 115200);
  Receiver rx(port);
  std::vector<std::string> events;
  QObject::connect(&port, &SerialPort::OpenStateChanged, [&](bool open) {
    events.push_back(open ? "open" : "closed");
    EXPECT_EQ(port.IsOpen(), open);
  });
  QObject::connect(&port, &SerialPort::Failure, [&](const QString& message) {
    events.push_back("failure: " + message.toStdString());
    EXPECT_FALSE(port.IsOpen());
  });
  port.Open();
  ASSERT_TRUE(pty->WriteMaster("l0001"));
  ASSERT_TRUE(rx.WaitFor(5));
  port.WriteData("L0050");  // output still queued when the device goes

  pty->CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return events.size() >= 3; }, kTimeoutMs));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "open");
  EXPECT_EQ(events[1], "closed");
  EXPECT_EQ(events[2],
            "failure: Device " + path.toStdString() + " was disconnected: the line was hung up");
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.WriteData("S0000"), 0);
  EXPECT_EQ(port.ReadData(), QByteArray());

  // The event loop goes on: a timer still fires, and nothing further is reported.
  bool fired = false;
  QTimer::singleShot(20, [&] { fired = true; });
  ASSERT_TRUE(WaitUntil([&] { return fired; }, kTimeoutMs));
  EXPECT_EQ(events.size(), 3u);
  port.Close();  // closing the closed port does nothing
  EXPECT_EQ(events.size(), 3u);

  // The same object opens the next device and works both ways.
  pty = std::make_unique<PtyPair>();
  port.SetDevice(Path(*pty));
  port.Open();
  EXPECT_TRUE(port.IsOpen());
  rx.got.clear();
  ASSERT_TRUE(pty->WriteMaster("r0002"));
  ASSERT_TRUE(rx.WaitFor(5));
  EXPECT_EQ(rx.got, "r0002");
  port.WriteData("R0010");
  EXPECT_EQ(ReadMasterFor(*pty, 5), "R0010");
  EXPECT_EQ(events.size(), 4u);
}

TEST(SerialPort, ClosingRightAfterTheDeviceVanishedReportsItOnce) {
  PtyPair pty;
  SerialPort port(Path(pty), 128000);
  QSignalSpy state(&port, &SerialPort::OpenStateChanged);
  QSignalSpy failures(&port, &SerialPort::Failure);
  port.Open();
  pty.CloseMaster();
  // The hang-up is seen as soon as the loop runs; the operator's Close may come before or after
  // the port's own close.
  test::ProcessPendingEvents();
  port.Close();
  ASSERT_TRUE(WaitUntil([&] { return failures.count() >= 1; }, kTimeoutMs));
  test::ProcessPendingEvents();
  EXPECT_EQ(failures.count(), 1);
  EXPECT_EQ(state.count(), 2);
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
}  // namespace pellox
