// The command line: three boolean switches. A switch is -name or --name, optionally
// "=value" with 1, t, T, true, TRUE, True or their false counterparts; the first argument
// that is no switch, or "--", ends them. -h and -help print the usage and exit 0; an unknown
// switch or a bad value prints what is wrong and the usage and exits 2.
#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
  bool debug = false;    // -d: the window offers its developer menu
  bool local = false;    // -l: serve the front end from ./resources/web
  bool backend = false;  // -b: no window
};

struct ParseResult {
  Options options;
  int exitCode = -1;   // -1: go on; 0: help was asked; 2: bad command line
  std::string output;  // what to print on standard error before ending
};

ParseResult parseOptions(const std::string& program, const std::vector<std::string>& args);
std::string usage(const std::string& program);

}  // namespace app
