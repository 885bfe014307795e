// GET /discovery_status: what discovery can hear through, and through which interface and
// when each listed client was last heard.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "discovery/info.hpp"
#include "discovery/status.hpp"
#include "utils/json.hpp"
#include "web/http.hpp"

namespace web {

// The `data` of /discovery_status: {"interfaces":[…],"problem":"…","clients":[…]}, the
// clients in the order given (the list's order), each interface counting the clients among
// them heard through it.
void writeDiscoveryStatus(utils::JsonWriter& w, const discovery::PassStatus& pass,
                          const std::vector<discovery::Info>& zephals);

boost::asio::awaitable<void> discoveryStatus(const Request& r, Reply& w);

}  // namespace web
