#pragma once
// Runs one of the scripts of tests/tools/mcap_check (the published MCAP reader and the
// published viewer schemas, run with node) on a recording and hands back what it printed.
// Limits: needs node and the npm packages installed by scripts/install-deps.sh; without them
// it says why, and the caller skips.
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace pellox::test {

// The path of node when it is installed with each npm package of `packages` in
// DIR/node_modules; otherwise "" with `why` (the caller skips).
inline std::string NodeWith(const std::string& dir, std::initializer_list<const char*> packages,
                            std::string* why) {
  namespace fs = std::filesystem;
  for (const char* package : packages)
    if (!fs::exists(dir + "/node_modules/" + package + "/package.json")) {
      *why = std::string("the npm package ") + package + " is not installed in " + dir +
             " (scripts/install-deps.sh installs it when the npm registry is reachable)";
      return {};
    }
  for (const char* node : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"})
    if (fs::exists(node)) return node;
  *why = "node is not installed (scripts/install-deps.sh installs Debian's nodejs)";
  return {};
}

// Runs `node DIR/script FILE`. False with `why` when node or the npm package `package` is
// missing (the caller skips); true otherwise, with `out` empty and `why` set when the script
// failed.
inline bool RunMcapCheckScript(const std::string& dir, const char* script, const char* package,
                               const std::string& file, std::string* out, std::string* why) {
  namespace fs = std::filesystem;
  if (!fs::exists(dir + "/node_modules/" + package + "/package.json")) {
    *why = std::string("the npm package ") + package + " is not installed in " + dir +
           " (scripts/install-deps.sh installs it when the npm registry is reachable)";
    return false;
  }
  std::string node;
  for (const char* candidate : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"})
    if (fs::exists(candidate)) {
      node = candidate;
      break;
    }
  if (node.empty()) {
    *why = "node is not installed (scripts/install-deps.sh installs Debian's nodejs)";
    return false;
  }
  const std::string cmd = "'" + node + "' '" + dir + "/" + script + "' '" + file + "' 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *why = "cannot run " + node;
    return false;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  const int status = pclose(p);
  if (status != 0) {
    *why = std::string("the published reader failed (") + script + "): " + *out;
    *out = "";
  }
  return true;
}

}  // namespace pellox::test
