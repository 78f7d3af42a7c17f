#include "tools/devices/pty_port.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pellox::devices {

PtyPort::PtyPort(std::string link) : link_(std::move(link)) {}

PtyPort::~PtyPort() {
  Unplug();
  if (!link_.empty()) ::unlink(link_.c_str());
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
    // Replace the link atomically: a new name, then renamed over the old one.
    const std::string tmp = link_ + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(slave_path_.c_str(), tmp.c_str()) != 0 ||
        ::rename(tmp.c_str(), link_.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      Unplug();
      throw std::runtime_error("cannot make the link " + link_ + ": " + why);
    }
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
