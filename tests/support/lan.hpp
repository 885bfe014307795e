// A small LAN for the tests: further hosts, each a network namespace of its own joined to the
// test's namespace by a veth pair. Host k has 10.0.k.2; our end of its link has 10.0.k.1.
// Everything goes with the object (the namespaces end with their holder processes).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "process.hpp"

namespace testsupport {

class Lan {
 public:
  explicit Lan(int hosts);
  ~Lan();

  // The pid whose network namespace is host k (1-based).
  pid_t host(int k) const { return holders_.at(k - 1)->pid(); }
  static std::string hostAddress(int k) { return "10.0." + std::to_string(k) + ".2"; }
  static std::string ourAddress(int k) { return "10.0." + std::to_string(k) + ".1"; }
  // Runs a shell command inside host k's namespace; its exit status.
  int inHost(int k, const std::string& command) const;

 private:
  std::vector<std::unique_ptr<Process>> holders_;
};

}  // namespace testsupport
