// The kernel's own termios (with the numeric speed) cannot share a unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "tests/support/pty_pair.h"

namespace pellox::test {

long TtyBaudRate(int fd) {
  struct termios2 t {};
  if (fd < 0 || ioctl(fd, TCGETS2, &t) != 0) return -1;
  return static_cast<long>(t.c_ospeed);
}

}  // namespace pellox::test
