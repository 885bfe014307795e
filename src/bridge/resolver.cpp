#include "bridge/resolver.hpp"

namespace bridge {

namespace asio = boost::asio;

std::optional<Resolved> resolveWithoutLookup(const std::string& host, unsigned short port) {
  Resolved r;
  boost::system::error_code ec;
  if (const auto literal = asio::ip::make_address(host, ec); !ec) {
    r.endpoints.emplace_back(literal, port);
    return r;
  }
  if (host.empty()) {
    r.endpoints = {{asio::ip::address_v6::loopback(), port}, {asio::ip::address_v4::loopback(), port}};
    return r;
  }
  return std::nullopt;
}

}  // namespace bridge
