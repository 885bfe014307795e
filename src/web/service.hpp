// The service with its parts chosen by the caller: the routes to register and a hook told
// the port once listening. Serve uses the real routes; tests use their own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "web/filetree.hpp"
#include "web/http.hpp"

namespace web {

struct ServiceOptions {
  std::vector<Route> routes;
  // Called with the bound port (useful with port 0) once both loopback addresses listen.
  std::function<void(unsigned short)> onListening;
};

boost::asio::awaitable<std::string> serve(std::shared_ptr<const FileTree> files, bool stripPrefix,
                                          unsigned short port, ServiceOptions options);

}  // namespace web
