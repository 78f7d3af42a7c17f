// pellox-devices: the emulated motor board and scanner on pseudo-terminals (see --help).
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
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

// Reads the command line and answers help, version and the window's configuration at once.
// The exit code when the program is done with that; nothing when the emulator is to run.
std::optional<int> ReadCommandLine(int argc, char** argv, pellox::devices::CommandLine& command) {
  try {
    command = pellox::devices::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (command.help) {
      std::cout << pellox::devices::Usage();
      return 0;
    }
    if (command.version) {
      std::printf("pellox-devices %s\n", PELLOX_VERSION);
      return 0;
    }
    if (!command.write_config.empty()) {
      pellox::devices::WriteWindowConfig(command.write_config, command.options);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellox-devices: %s\n", e.what());
    return 2;
  }
  return std::nullopt;
}

// The stop and plug signals, and the end of the parent (`parent` > 0) as a stop. False, said,
// when that parent is not running.
bool WatchSignalsAndParent(pid_t parent) {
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
      return false;
    }
  }
  return true;
}

// The device paths on stdout (the links too, if any) and what the seed drew on stderr.
void Announce(const pellox::devices::Devices& devices, bool links) {
  using pellox::devices::Devices;
  std::printf("board: %s\nscanner: %s\n", devices.SlavePath(Devices::Which::kBoard).c_str(),
              devices.SlavePath(Devices::Which::kScanner).c_str());
  if (links) {
    std::printf("links: %s -> board, %s -> scanner\n", devices.Path(Devices::Which::kBoard).c_str(),
                devices.Path(Devices::Which::kScanner).c_str());
  }
  std::fflush(stdout);
  // What this seed drew, so that a run can be told apart from another.
  std::fprintf(stderr, "%s\n", pellox::devices::DescribeWorld(devices.Drawn()).c_str());
}

// Runs the devices until a stop signal, the parent's end or a failed truth file; plugs and
// unplugs on signals and shows the live line with `status`. The exit code.
int Serve(pellox::devices::Devices& devices, bool status, pid_t parent) {
  using pellox::devices::Devices;
  const bool tty = ::isatty(STDERR_FILENO);
  auto last_status = std::chrono::steady_clock::now();
  while (!g_stop) {
    devices.Step(20);
    if (!devices.TruthError().empty()) break;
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
  if (!devices.CloseTruth()) {
    std::fprintf(stderr, "pellox-devices: %s\n", devices.TruthError().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away (piped into head) or a file size limit (ulimit -f) makes a
  // write fail with its reason; neither ends the emulator before it removed its links.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  pellox::devices::CommandLine command;
  if (const std::optional<int> done = ReadCommandLine(argc, argv, command)) return *done;
  const pellox::devices::DeviceOptions& options = command.options;
  const auto parent = static_cast<pid_t>(command.parent_pid);
  // Before the paths are printed: a script may signal as soon as it has read them.
  if (!WatchSignalsAndParent(parent)) return 2;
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
    pellox::devices::Devices devices(options);
    Announce(devices, !options.link_dir.empty());
    return Serve(devices, command.status, parent);
  } catch (const pellox::devices::LinkRefused& e) {
    std::fprintf(stderr, "pellox-devices: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellox-devices: %s\n", e.what());
    return 1;
  }
}
