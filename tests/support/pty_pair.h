#pragma once
// A pseudo-terminal standing in for a serial device: the program opens SlavePath() like a USB
// serial port, the test plays the device on the master side. Linux only; one thread (the GUI's).
#include <string>

namespace pellox::test {

// Typical use, with a QCoreApplication running the port's reads:
//   PtyPair pty;                                   // throws std::runtime_error if none is free
//   port.SetDevice(QString::fromStdString(pty.SlavePath())); port.Open();
//   pty.WriteMaster("l0010");                      // the device sends
//   std::string got;                               // what the program sent, as it comes
//   WaitUntil([&] { got += pty.ReadMaster(); return got.size() >= 5; }, 5000);
//   pty.CloseMaster();                             // the device is unplugged
class PtyPair {
 public:
  // Opens a new pair: slave line in raw mode (no echo, no line editing, 8 bits, no CR/LF
  // translation), master non-blocking. The pair keeps a slave descriptor of its own, so the line
  // and its settings live on while the program has the device closed.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slave_path_; }  // e.g. "/dev/pts/7"
  int MasterFd() const { return master_fd_; }                   // -1 once closed
  int SlaveFd() const { return slave_fd_; }                     // -1 once the master closed

  // Writes all the bytes to the master in order. While the line's buffer is full it runs the
  // event loop (the program reads on this thread) until `timeout_ms` has passed; returns whether
  // every byte went. False at once on a closed master.
  bool WriteMaster(const std::string& bytes, int timeout_ms = 5000);
  // Every byte the program has written and the master has not yet read; never waits.
  std::string ReadMaster();
  // Unplugs the device: the slave line is hung up (reads end, the path disappears).
  void CloseMaster();

  // Line rate in bit/s as the slave is set now (the speed the program asked for, standard or
  // not); -1 if it cannot be read.
  long SlaveBaudRate() const;

 private:
  int master_fd_ = -1;
  int slave_fd_ = -1;
  std::string slave_path_;
};

// Rate in bit/s set on a terminal descriptor, read through the kernel's numeric speed; -1 on
// error. (Apart from pty_pair.cpp: the kernel's termios2 header clashes with <termios.h>.)
long TtyBaudRate(int fd);

}  // namespace pellox::test
