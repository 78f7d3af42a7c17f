#pragma once
// One emulated serial device on a pseudo-terminal: the program opens its slave path like a
// USB serial port; the emulator reads and writes the master without ever blocking. Keeps a
// slave descriptor of its own so the line lives on while the program has it closed. An
// optional symlink gives the device a stable name; only a link this object made (and that
// still points at its own pseudo-terminal) is ever replaced or removed. Linux only.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace pellox::devices {

// Something that is not ours stands where a link is to be made: a file, a folder or a link
// that another program (or another run) made.
struct LinkRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Holds the lock of a link folder for the life of the process (flock on DIR/.pellox-devices.lock,
// released by the system however the process ends), so that two emulators never share one
// folder's links. Throws LinkRefused when another process holds it, std::runtime_error when
// the lock file cannot be made. The lock file lists the links its holder made ("NAME TARGET"
// per line): an emulator that was killed (kill -9) leaves them dangling, and the next holder
// of the lock, sure that their maker is gone, removes those that still point where they were
// made to point, and nothing else.
class LinkDirLock {
 public:
  explicit LinkDirLock(const std::string& dir);
  ~LinkDirLock();
  LinkDirLock(const LinkDirLock&) = delete;
  LinkDirLock& operator=(const LinkDirLock&) = delete;
  static std::string LockPath(const std::string& dir) { return dir + "/.pellox-devices.lock"; }
  // Notes in the folder's lock file (when there is one) that `link` was made to point at
  // `target`.
  static void NoteLink(const std::string& link, const std::string& target);

 private:
  int fd_ = -1;
};

class PtyPort {
 public:
  // `link` (may be empty): path of a symlink to the slave. Plug makes it, and replaces it
  // only when it is the link this object made; anything else there is refused (LinkRefused).
  explicit PtyPort(std::string link = {});
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Opens a new pseudo-terminal (raw, 8 bits) and points the symlink at it. Throws
  // LinkRefused when something not ours stands at the link's path, std::runtime_error when
  // no pseudo-terminal or link can be had.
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
  // True when `link_` is a symlink pointing at `linked_to_`, the one this object made.
  bool OwnLink() const;

  std::string link_;
  std::string linked_to_;  // the slave path the link was made to point at ("" before)
  std::string slave_path_;
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace pellox::devices
