#include "discovery/discovery.hpp"

namespace discovery {

// The multicast loop lands with the discovery subsystem; until then the task has nothing
// to announce.
boost::asio::awaitable<void> Discover(std::string, std::string) { co_return; }

}  // namespace discovery
