// pellox-devices: the emulated motor board and scanner on pseudo-terminals (see --help).
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/devices/devices.h"
#include "tools/devices/options.h"
#include "tools/devices/pty_port.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_toggle_board = 0;
volatile std::sig_atomic_t g_toggle_scanner = 0;

void OnSignal(int sig) {
  if (sig == SIGUSR1)
    g_toggle_board = 1;
  else if (sig == SIGUSR2)
    g_toggle_scanner = 1;
  else
    g_stop = 1;
}

void Toggle(pellox::devices::Devices& d, pellox::devices::Devices::Which w, const char* name) {
  if (d.Plugged(w)) {
    d.Unplug(w);
    std::fprintf(stderr, "\n%s unplugged\n", name);
    return;
  }
  try {
    d.Plug(w);
    std::fprintf(stderr, "\n%s plugged in: %s\n", name, d.SlavePath(w).c_str());
  } catch (const std::exception& e) {
    // The device stays unplugged; the other goes on.
    std::fprintf(stderr, "\n%s not plugged in: %s\n", name, e.what());
  }
}

constexpr const char* kParentHelp = R"(
Ending with another program:
  --parent-pid PID      end (as on SIGTERM, links removed) when the process PID, which
                        must be this program's parent, ends, however it ends (kill -9
                        included); a script that starts the emulator passes its own $$
)";

// "--parent-pid PID" taken out of `args`: the PID, or 0 when it is not given.
pid_t TakeParentPid(std::vector<std::string>& args) {
  pid_t pid = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--parent-pid") continue;
    if (i + 1 >= args.size()) throw std::runtime_error("--parent-pid needs a process id");
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(args[i + 1].c_str(), &end, 10);
    if (args[i + 1].empty() || *end != '\0' || errno != 0 || v < 1 || v > 0x7FFFFFFF)
      throw std::runtime_error("--parent-pid takes a process id, not \"" + args[i + 1] + "\"");
    pid = static_cast<pid_t>(v);
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    --i;
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  using pellox::devices::Devices;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--version") {
      std::printf("pellox-devices %s\n", PELLOX_VERSION);
      return 0;
    }
  }
  bool help = false, status = true;
  std::string write_config;
  pellox::devices::DeviceOptions options;
  pid_t parent = 0;
  try {
    parent = TakeParentPid(args);
    options = pellox::devices::ParseOptions(args, help, status, &write_config);
    if (!help && !write_config.empty()) {
      pellox::devices::WriteWindowConfig(write_config, options);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellox-devices: %s\n", e.what());
    return 2;
  }
  if (help) {
    std::cout << pellox::devices::Usage() << kParentHelp;
    return 0;
  }
  // Before the paths are printed: a script may signal as soon as it has read them.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaction(sig, &sa, nullptr);
  if (parent > 0) {
    // The system sends SIGTERM when the parent ends; a parent gone before this line is seen
    // by the check that follows (and in the loop, should the signal ever be missed).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
      std::fprintf(stderr,
                   "pellox-devices: the parent process %d is not running (or not this "
                   "program's parent)\n",
                   static_cast<int>(parent));
      return 2;
    }
  }
  // The link folder is a file argument: in use by another emulator, missing or not
  // writable, it is refused like a bad option.
  std::unique_ptr<pellox::devices::LinkDirLock> lock;
  try {
    if (!options.link_dir.empty())
      lock = std::make_unique<pellox::devices::LinkDirLock>(options.link_dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellox-devices: %s\n", e.what());
    return 2;
  }
  try {
    Devices devices(options);
    std::printf("board: %s\nscanner: %s\n", devices.SlavePath(Devices::Which::kBoard).c_str(),
                devices.SlavePath(Devices::Which::kScanner).c_str());
    if (!options.link_dir.empty()) {
      std::printf("links: %s -> board, %s -> scanner\n",
                  devices.Path(Devices::Which::kBoard).c_str(),
                  devices.Path(Devices::Which::kScanner).c_str());
    }
    std::fflush(stdout);

    const bool tty = ::isatty(STDERR_FILENO);
    auto last_status = std::chrono::steady_clock::now();
    while (!g_stop) {
      devices.Step(20);
      if (parent > 0 && ::getppid() != parent) break;
      if (g_toggle_board) {
        g_toggle_board = 0;
        Toggle(devices, Devices::Which::kBoard, "board");
      }
      if (g_toggle_scanner) {
        g_toggle_scanner = 0;
        Toggle(devices, Devices::Which::kScanner, "scanner");
      }
      const auto now = std::chrono::steady_clock::now();
      // The live line: redrawn in place on a terminal, a plain line every 10 s otherwise.
      if (status && now - last_status >= std::chrono::milliseconds(tty ? 500 : 10000)) {
        last_status = now;
        std::fprintf(stderr, tty ? "\r%s\033[K" : "%s\n", devices.StatusLine().c_str());
      }
    }
    if (status) std::fprintf(stderr, "\n%s\n", devices.StatusLine().c_str());
  } catch (const pellox::devices::LinkRefused& e) {
    std::fprintf(stderr, "pellox-devices: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellox-devices: %s\n", e.what());
    return 1;
  }
  return 0;
}
