#pragma once
// Runs a tool as a user does, through the shell, for the tools' program tests: its exit
// status and what it printed on each stream.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pellox::test {

struct Ran {
  int code = -1;  // exit status; the shell's 128 + N when the program was killed by signal N
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// `command` run by sh with its output in `scratch`.out / .err.
inline Ran RunShell(const std::string& command, const std::string& scratch) {
  const std::string out = scratch + ".out", err = scratch + ".err";
  const int status = std::system((command + " >" + out + " 2>" + err).c_str());
  Ran r;
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// A test with a scratch folder of its own (named by the test, removed after it), and a tool
// run through the shell with its output kept there.
class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           (prefix_ + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  Ran Run(const std::string& command) const { return RunShell(command, Path("run")); }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace pellox::test
