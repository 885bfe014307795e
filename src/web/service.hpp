// The service with its parts chosen by the caller: the routes to register and a hook told
// the port once listening. Serve uses the real routes; tests use their own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "resources/filetree.hpp"
#include "web/http.hpp"

namespace web {

// What one outsider can make the service hold. The page polls every 5 s on one connection,
// so neither deadline ever touches it.
struct ServiceLimits {
  // From the connection's start, or from the first byte of a later request, until its head
  // is complete.
  std::chrono::steady_clock::duration headTimeout = std::chrono::seconds(30);
  // A kept-alive connection with no next request is closed after this.
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(120);
  // Connections served at once; further ones wait in the listen queue. Far above what the
  // page needs, well below the descriptor limit (the bridge needs descriptors too).
  std::size_t maxConnections = 512;
};

struct ServiceOptions {
  std::vector<Route> routes;
  // Called with the bound port (useful with port 0) once both loopback addresses listen.
  std::function<void(unsigned short)> onListening;
  ServiceLimits limits;
};

// Serve with the caller's routes, listening hook and limits instead of the real ones.
boost::asio::awaitable<std::string> serveWith(std::shared_ptr<const resources::FileTree> files, bool stripPrefix,
                                              unsigned short port, ServiceOptions options);

}  // namespace web
