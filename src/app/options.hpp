// The command line: three boolean switches in the style of Go's flag package.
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
