// The API handlers of the local service.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "web/http.hpp"

namespace web {

// GET /discovery_list: the Zephal clients heard lately, newest start first.
boost::asio::awaitable<void> discoveryList(const Request& r, Reply& w);
// GET /get_config and POST /update_config: a WinCE client's configuration over TCP 8888.
boost::asio::awaitable<void> getCEConfig(const Request& r, Reply& w);
boost::asio::awaitable<void> updateCEConfig(const Request& r, Reply& w);

}  // namespace web
