// pellox-replay: feeds a recording through the window's decoders and core without a window
// and writes the trajectory lines the window wrote during that run.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cli/cli_options.h"
#include "tools/replay/replayer.h"

namespace {

constexpr const char* kDescription =
    R"(Feeds a recording (FILE, an .mcap written by the window's "Record" switch) through the
same decoders and core as the window, in the recorded order, as fast as possible, and
writes the trajectory lines the window wrote to textfile.txt during the recording.)";

constexpr const char* kFooter =
    R"(A damaged or truncated recording is replayed up to the damage; the summary says where it
stopped. --output is never the recording itself (by any name or link). Exit status: 0 for a
whole recording, 1 when it stopped at damage, 2 on bad options or a file that is not a
recording.)";

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "pellox-replay: %s\nTry 'pellox-replay --help'.\n", message.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  std::string output;
  bool quiet = false;
  CLI::App app{kDescription, "pellox-replay"};
  app.footer(kFooter);
  app.add_option("FILE", files)->group("");  // told in the description
  pellox::cli::Value(app, "--output", "FILE",
                     "write the trajectory lines to FILE (default: standard output)",
                     [&](const std::string& v) { output = v; })
      ->group("Options");
  pellox::cli::Flag(app, "--quiet", "no summary on standard error", quiet)->group("Options");
  pellox::cli::Setup(app, "pellox-replay [options] FILE", "Options", 18);
  pellox::cli::ParseOrExit(app, argc, argv, "pellox-replay");
  if (files.empty() || files[0].empty()) Fail("no recording given");
  if (files.size() > 1)
    Fail("one recording at a time (\"" + files[0] + "\" and \"" + files[1] + "\")");
  const std::string& file = files[0];
  if (!output.empty()) {
    // Never an output that is the recording itself, by whatever name or link it is given:
    // opening it for writing would empty the recording before a byte of it was read.
    std::error_code ec;
    if (std::filesystem::exists(output, ec) && std::filesystem::equivalent(file, output, ec))
      Fail("--output " + output + " is the recording " + file + " itself");
  }

  pellox::Replayer replay;
  std::string error;
  if (!replay.Open(file, &error)) {
    std::fprintf(stderr, "pellox-replay: %s\n", error.c_str());
    return 2;
  }
  std::FILE* out = stdout;
  if (!output.empty()) {
    out = std::fopen(output.c_str(), "wb");
    if (!out) Fail("cannot create " + output);
  }
  bool write_failed = false;
  replay.on_trajectory = [&](const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) write_failed = true;
  };
  replay.Run();
  if (out != stdout && std::fclose(out) != 0) write_failed = true;
  if (write_failed) {
    std::fprintf(stderr, "pellox-replay: writing the trajectory failed\n");
    return 2;
  }
  if (!quiet) {
    const double seconds = static_cast<double>(replay.LastTimeUs() - replay.FirstTimeUs()) / 1e6;
    std::fprintf(stderr, "pellox-replay: %ld messages, %.3f s recorded, %ld cycles\n",
                 replay.Messages(), seconds, replay.Session().Cycles());
    if (replay.Session().Errors() > 0)
      std::fprintf(stderr, "pellox-replay: the core reported %ld error(s), the last: %s\n",
                   replay.Session().Errors(), replay.Session().LastError().c_str());
  }
  if (!replay.Damage().empty()) {
    std::fprintf(stderr, "pellox-replay: stopped at damage after %ld messages, at %s\n",
                 replay.Messages(), replay.Damage().c_str());
    return 1;
  }
  return 0;
}
