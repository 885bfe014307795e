// Whether the process runs inside the private network namespace that netns-run makes (it sets
// ZA_NETNS_INNER=1 there): tests that multicast, or change the links, only run there.
#pragma once

#include <cstdlib>
#include <string_view>

namespace testsupport {

inline bool inPrivateNetns() {
  const char* inner = std::getenv("ZA_NETNS_INNER");
  return inner != nullptr && std::string_view(inner) == "1";
}

}  // namespace testsupport
