#include "tools/devices/pty_port.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pellox::devices {

namespace {

// Where the symlink `path` points; "" when it is no symlink.
std::string LinkTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return {};
  return std::string(target, static_cast<size_t>(n));
}

// The "NAME TARGET" lines of a lock file (at most a few hundred bytes are looked at).
std::vector<std::pair<std::string, std::string>> ReadLinkNotes(int fd) {
  char buf[1024];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  std::vector<std::pair<std::string, std::string>> notes;
  const std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a cut last line is no note
    const std::string line = text.substr(at, end - at);
    const size_t space = line.find(' ');
    if (space != std::string::npos && space > 0 && space + 1 < line.size())
      notes.emplace_back(line.substr(0, space), line.substr(space + 1));
    at = end + 1;
  }
  return notes;
}

}  // namespace

LinkDirLock::LinkDirLock(const std::string& dir) {
  const std::string path = LockPath(dir);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0)
    throw std::runtime_error("cannot make the lock file " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw LinkRefused(path + " is not a lock file (not a regular file)");
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    if (e == EWOULDBLOCK)
      throw LinkRefused("the link folder " + dir + " is in use by another pellox-devices (" + path +
                        " is locked)");
    throw std::runtime_error("cannot lock " + path + ": " + std::strerror(e));
  }
  // The links the last holder made: it is gone (the lock was free), so a link that still
  // points where it made it point is a leftover of a killed emulator.
  const std::string dir_slash = dir + "/";
  for (const auto& [name, target] : ReadLinkNotes(fd_)) {
    if (name != "ttyBOARD" && name != "ttySCANNER") continue;
    const std::string link = dir_slash + name;
    if (LinkTarget(link) == target) ::unlink(link.c_str());
  }
  if (::ftruncate(fd_, 0) != 0) {
    // The notes stay; each names a link that no longer points where it did.
  }
}

void LinkDirLock::NoteLink(const std::string& link, const std::string& target) {
  const size_t slash = link.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : link.substr(0, slash);
  const std::string name = slash == std::string::npos ? link : link.substr(slash + 1);
  const int fd = ::open(LockPath(dir).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;  // no lock file: a folder no emulator locked
  std::string text;
  for (const auto& [n, t] : ReadLinkNotes(fd))
    if (n != name) text += n + " " + t + "\n";
  text += name + " " + target + "\n";
  if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) < 0) {
    // A note that could not be written only means a leftover link is not taken away.
  }
  ::close(fd);
}

LinkDirLock::~LinkDirLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock file stays: removing it would race a new owner
}

PtyPort::PtyPort(std::string link) : link_(std::move(link)) {}

PtyPort::~PtyPort() {
  Unplug();
  if (OwnLink()) ::unlink(link_.c_str());
}

bool PtyPort::OwnLink() const {
  if (link_.empty() || linked_to_.empty()) return false;
  return LinkTarget(link_) == linked_to_;
}

void PtyPort::Plug() {
  Unplug();
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  slave_path_ = name;
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  if (!link_.empty()) {
    struct stat st {};
    const bool taken = ::lstat(link_.c_str(), &st) == 0;
    if (taken && !OwnLink()) {
      Unplug();
      throw LinkRefused(link_ + " exists and was not made by this pellox-devices (" +
                        (S_ISLNK(st.st_mode) ? "a link to something else" : "not a link") +
                        "): left as it is; remove it or choose another --link-dir");
    }
    bool made = false;
    if (!taken) {
      // A new link; fails rather than overwrite anything that appeared meanwhile.
      made = ::symlink(slave_path_.c_str(), link_.c_str()) == 0;
    } else {
      // Our own link: replaced atomically by a link of a name of our own renamed over it.
      const std::string tmp = link_ + ".new." + std::to_string(::getpid());
      made = ::symlink(slave_path_.c_str(), tmp.c_str()) == 0;
      if (made && ::rename(tmp.c_str(), link_.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        made = false;
      }
    }
    if (!made) {
      const std::string why = std::strerror(errno);
      Unplug();
      throw std::runtime_error("cannot make the link " + link_ + ": " + why);
    }
    linked_to_ = slave_path_;
    LinkDirLock::NoteLink(link_, linked_to_);
  }
}

void PtyPort::Unplug() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
}

std::string PtyPort::Read() {
  std::string out;
  if (master_ < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // drained (EAGAIN) or nobody on the line (EIO)
    }
  }
  return out;
}

size_t PtyPort::Write(const char* bytes, size_t n) {
  size_t done = 0;
  while (master_ >= 0 && done < n) {
    const ssize_t k = ::write(master_, bytes + done, n - done);
    if (k > 0) {
      done += static_cast<size_t>(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the line is full for now
    }
  }
  return done;
}

}  // namespace pellox::devices
