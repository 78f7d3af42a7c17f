/*
 * Plays the device's end of a pseudo-terminal pair. The constructor opens both ends and sets the
 * modes the other methods rely on; WriteMaster and ReadMaster then move bytes through the master
 * until CloseMaster, which the destructor also calls, gives up both descriptors.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/wait_until.h"

namespace pellox::test {

PtyPair::PtyPair() {
  char name[256] = {};
  if (openpty(&master_fd_, &slave_fd_, name, nullptr, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  slave_path_ = name;
  termios t{};
  tcgetattr(slave_fd_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_fd_, TCSANOW, &t);
  // Without O_NONBLOCK, ReadMaster would block once drained and WriteMaster on a full buffer, with
  // no EAGAIN to end their loops.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
  // A child that runs another program must not inherit the master, or closing it here would not
  // hang up the line.
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_fd_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() { CloseMaster(); }

bool PtyPair::WriteMaster(const std::string& bytes, int timeout_ms) {
  size_t done = 0;
  auto push = [&] {
    while (master_fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::write(master_fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // full (EAGAIN) or gone
      }
    }
    // A closed master ends the wait too, since code run by the event loop may close it.
    return done == bytes.size() || master_fd_ < 0;
  };
  if (master_fd_ < 0) return false;
  if (!push()) WaitUntil(push, timeout_ms);
  return done == bytes.size();
}

std::string PtyPair::ReadMaster() {
  std::string out;
  if (master_fd_ < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_fd_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // drained (EAGAIN), or no slave side open (EIO)
    }
  }
  return out;
}

void PtyPair::CloseMaster() {
  if (master_fd_ >= 0) ::close(master_fd_);
  master_fd_ = -1;
  // The hang-up has already cut the slave descriptor off; release it too.
  if (slave_fd_ >= 0) ::close(slave_fd_);
  slave_fd_ = -1;
}

long PtyPair::SlaveBaudRate() const { return TtyBaudRate(slave_fd_); }

}  // namespace pellox::test
