// pellox-replay: feeds a recording through the window's decoders and core without a window
// and writes the trajectory lines the window wrote during that run; serves it live to a
// viewer (--live); or re-runs it with other settings (--set).
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cli/cli_options.h"
#include "tools/replay/live_replay.h"
#include "tools/replay/replayer.h"
#include "tools/replay/what_if.h"

namespace {

constexpr const char* kDescription =
    R"(Feeds a recording (FILE, an .mcap written by the window's "Record" switch) through the
same decoders and core as the window, in the recorded order, as fast as possible, and
writes the trajectory lines the window wrote to textfile.txt during the recording.

--live serves the recording's viewer channels over the viewer's WebSocket protocol
(foxglove.websocket.v1) at its recorded pace, from when a client subscribes.

--set (what-if) re-runs a real-robot or emulated recording's port bytes through the
decoders, the scan processing and the estimator with changed settings; the robot's motion
is the recorded one and the commands computed are sent nowhere. It prints the recorded
run against the re-run (--json: as one JSON object) and writes the re-run's trajectory
lines to --output.)";

constexpr const char* kFooter =
    R"(A damaged or truncated recording is replayed up to the damage; the summary says where it
stopped. --output is never the recording itself (by any name or link). Exit status: 0 for a
whole recording, 1 when it stopped at damage, 2 on bad options or a file that is not a
recording.)";

// A text from the recording as it may be shown on a terminal: control characters (escape
// codes that would retitle or clear the terminal, line breaks) written as \xNN, and at most
// 200 bytes, cut at a character and marked with "…".
std::string Printable(const std::string& text) {
  constexpr size_t kMax = 200;
  std::string out;
  size_t i = 0;
  for (; i < text.size() && out.size() < kMax; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls are two bytes in UTF-8: C2 80..C2 9F.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c1 ? static_cast<unsigned char>(text[++i]) : c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (i < text.size()) {
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += "\xE2\x80\xA6";  // …
  }
  return out;
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "pellox-replay: %s\nTry 'pellox-replay --help'.\n", message.c_str());
  std::exit(2);
}

// The what-if replay: the table (or JSON) on standard output, the re-run's lines to --output.
int WhatIfMain(const std::string& file, const std::string& output,
               const std::vector<std::pair<std::string, std::string>>& sets, bool json_out,
               bool quiet) {
  pellox::WhatIf what_if;
  std::string error;
  if (!what_if.Open(file, sets, &error)) {
    std::fprintf(stderr, "pellox-replay: %s\n", error.c_str());
    return 2;
  }
  std::FILE* out = nullptr;
  if (!output.empty()) {
    out = std::fopen(output.c_str(), "wb");
    if (!out) Fail("cannot create " + output);
  }
  bool write_failed = false;
  const pellox::WhatIfResult r = what_if.Run([&](const std::string& line) {
    if (out && std::fwrite(line.data(), 1, line.size(), out) != line.size()) write_failed = true;
  });
  if (out && std::fclose(out) != 0) write_failed = true;
  if (write_failed) {
    std::fprintf(stderr, "pellox-replay: writing %s failed\n", output.c_str());
    return 2;
  }
  const std::string text =
      json_out ? pellox::WhatIfJson(file, r, sets) : pellox::WhatIfTable(r, sets);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "pellox-replay: writing to standard output failed\n");
    return 2;
  }
  if (!r.damage.empty()) {
    if (!quiet) std::fprintf(stderr, "pellox-replay: stopped at damage: %s\n", r.damage.c_str());
    return 1;
  }
  return 0;
}

// The command line as read and checked.
struct CommandLine {
  std::string file, output;
  bool quiet = false, live = false, json_out = false;
  std::string address = "127.0.0.1";
  int port = pellox::kLiveDefaultPort;
  double rate = 1;
  std::vector<std::pair<std::string, std::string>> sets;
};

// Reads the options; a bad one ends the program with its message (exit 2).
CommandLine ReadCommandLine(int argc, char** argv, std::vector<std::string>& files,
                            std::string& port_text, std::string& rate_text) {
  CommandLine c;
  CLI::App app{kDescription, "pellox-replay"};
  app.footer(kFooter);
  app.add_option("FILE", files)->group("");  // told in the description
  pellox::cli::Value(app, "--output", "FILE",
                     "write the trajectory lines to FILE (default: standard output)",
                     [&](const std::string& v) { c.output = v; })
      ->group("Options");
  pellox::cli::Flag(app, "--quiet", "no summary on standard error", c.quiet)->group("Options");
  pellox::cli::Flag(app, "--live", "serve the recording to a viewer (ws://ADDRESS:PORT)", c.live)
      ->group("Live");
  pellox::cli::Value(app, "--port", "P",
                     "with --live: TCP port, 0 to 65535 (default 8765; 0: any free)",
                     [&](const std::string& v) { port_text = v; })
      ->group("Live");
  pellox::cli::Value(app, "--address", "A",
                     "with --live: address listened on (default 127.0.0.1: this computer only)",
                     [&](const std::string& v) { c.address = v; })
      ->group("Live");
  pellox::cli::Value(app, "--rate", "R",
                     "with --live: R times the recorded pace, above 0 up to 1000 (default 1)",
                     [&](const std::string& v) { rate_text = v; })
      ->group("Live");
  pellox::cli::SetOption(app, c.sets)->group("What-if");
  pellox::cli::Flag(app, "--json", "print the recorded run against the re-run as JSON", c.json_out)
      ->group("What-if");
  pellox::cli::Setup(app, "pellox-replay [options] FILE", "Options", 18);
  pellox::cli::ParseOrExit(app, argc, argv, "pellox-replay");
  return c;
}

// The options' values and how they go together, and the recording and the output: a wrong
// one ends the program with its message (exit 2).
void CheckCommandLine(CommandLine& c, const std::vector<std::string>& files,
                      const std::string& port_text, const std::string& rate_text) {
  try {
    if (!port_text.empty())
      c.port = static_cast<int>(pellox::cli::Whole("--port", port_text, 0, 65535));
    if (!rate_text.empty())
      c.rate = pellox::cli::Number("--rate", rate_text, 0, 1000, /*above_lo=*/true);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  if (!c.live && (!port_text.empty() || !rate_text.empty() || c.address != "127.0.0.1"))
    Fail("--port, --address and --rate go with --live");
  if (c.live && (!c.sets.empty() || c.json_out || !c.output.empty()))
    Fail("--live serves the recording as it is: --set, --json and --output do not go with it");
  if (files.empty() || files[0].empty()) Fail("no recording given");
  if (files.size() > 1)
    Fail("one recording at a time (\"" + files[0] + "\" and \"" + files[1] + "\")");
  c.file = files[0];
  std::error_code ec;
  if (std::filesystem::is_directory(c.file, ec)) Fail(c.file + " is a folder, not a recording");
  // Never an output that is the recording itself, by whatever name or link it is given:
  // opening it for writing would empty the recording before a byte of it was read.
  if (!c.output.empty() && std::filesystem::exists(c.output, ec) &&
      std::filesystem::equivalent(c.file, c.output, ec))
    Fail("--output " + c.output + " is the recording " + c.file + " itself");
}

// The summary on standard error: messages, recorded time, cycles and the core's errors.
void Summary(pellox::Replayer& replay) {
  const double seconds = static_cast<double>(replay.LastTimeUs() - replay.FirstTimeUs()) / 1e6;
  std::fprintf(stderr, "pellox-replay: %ld messages, %.3f s recorded, %ld cycles\n",
               replay.Messages(), seconds, replay.Session().Cycles());
  if (replay.Session().Errors() > 0)
    std::fprintf(stderr, "pellox-replay: the core reported %ld error(s), the last: %s\n",
                 replay.Session().Errors(), Printable(replay.Session().LastError()).c_str());
}

// The plain replay: the trajectory lines to --output (or standard output), the summary.
int ReplayMain(const std::string& file, const std::string& output, bool quiet) {
  pellox::Replayer replay;
  std::string error;
  if (!replay.Open(file, &error)) {
    std::fprintf(stderr, "pellox-replay: %s\n", Printable(error).c_str());
    return 2;
  }
  const std::string out_name = output.empty() ? "standard output" : output;
  std::FILE* out = stdout;
  if (!output.empty()) {
    out = std::fopen(output.c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "pellox-replay: cannot write %s: %s\n", output.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  std::string write_error;  // the first failed write, with its reason
  replay.on_trajectory = [&](const std::string& line) {
    if (write_error.empty() && std::fwrite(line.data(), 1, line.size(), out) != line.size())
      write_error = std::strerror(errno);
  };
  replay.Run();
  errno = 0;
  if (std::fflush(out) != 0 && write_error.empty()) write_error = std::strerror(errno);
  if (out != stdout && std::fclose(out) != 0 && write_error.empty())
    write_error = std::strerror(errno);
  if (!write_error.empty()) {
    std::fprintf(stderr, "pellox-replay: cannot write the trajectory to %s: %s\n", out_name.c_str(),
                 write_error.c_str());
    // A file of ours that holds half of the lines is not left as if it were whole.
    std::error_code ec;
    if (out != stdout && std::filesystem::is_regular_file(output, ec))
      std::filesystem::remove(output, ec);
    return 2;
  }
  if (!quiet) Summary(replay);
  if (!replay.Damage().empty()) {
    std::fprintf(stderr, "pellox-replay: stopped at damage after %ld messages, at %s\n",
                 replay.Messages(), Printable(replay.Damage()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit (ulimit -f) makes a write fail with its reason rather than end the
  // program half way through the output.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> files;
  std::string port_text, rate_text;
  CommandLine c = ReadCommandLine(argc, argv, files, port_text, rate_text);
  CheckCommandLine(c, files, port_text, rate_text);
  if (c.live)
    return pellox::ServeLive(c.file, QString::fromStdString(c.address),
                             static_cast<quint16>(c.port), c.rate, c.quiet);
  if (!c.sets.empty() || c.json_out)
    return WhatIfMain(c.file, c.output, c.sets, c.json_out, c.quiet);
  return ReplayMain(c.file, c.output, c.quiet);
}
