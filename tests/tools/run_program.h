#pragma once
// Runs a tool as a user does, through the shell, for the tools' program tests: its exit
// status and what it printed on each stream.
#include <sys/wait.h>

#include <cstdlib>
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

}  // namespace pellox::test
