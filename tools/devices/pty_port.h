#pragma once
// One emulated serial device on a pseudo-terminal: the program opens its slave path like a
// USB serial port; the emulator reads and writes the master without ever blocking. Keeps a
// slave descriptor of its own so the line lives on while the program has it closed. An
// optional symlink gives the device a stable name. Linux only.
#include <cstdint>
#include <string>

namespace pellox::devices {

class PtyPort {
 public:
  // `link` (may be empty): path of a symlink to the slave, replaced if it exists.
  explicit PtyPort(std::string link = {});
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Opens a new pseudo-terminal (raw, 8 bits) and points the symlink at it. Throws
  // std::runtime_error when none can be had.
  void Plug();
  // Hangs the line up and closes it: the program's port sees the device vanish. The
  // symlink stays (dangling) until the next Plug.
  void Unplug();
  bool Plugged() const { return master_ >= 0; }

  const std::string& SlavePath() const { return slave_path_; }
  const std::string& Link() const { return link_; }
  int MasterFd() const { return master_; }

  // Everything the program has written so far (never waits).
  std::string Read();
  // Writes as much of `bytes` as the line takes now; returns how many went.
  size_t Write(const char* bytes, size_t n);

 private:
  std::string link_;
  std::string slave_path_;
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace pellox::devices
