#include "bridge/hostport.hpp"

namespace bridge {

bool splitHostPort(std::string_view hp, std::string& host, std::string& port, std::string& error) {
  auto fail = [&](const char* why) {
    error = "address " + std::string(hp) + ": " + why;
    return false;
  };
  const size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  if (!hp.empty() && hp[0] == '[') {
    const size_t close = hp.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    if (close + 1 != colon) return fail(close + 1 == hp.size() ? "missing port in address" : "too many colons in address");
    host = hp.substr(1, close - 1);
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
    if (host.find_first_of("[]") != std::string::npos) return fail("unexpected bracket in address");
  }
  port = hp.substr(colon + 1);
  return true;
}

}  // namespace bridge
