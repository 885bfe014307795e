#include "discovery/discovery.hpp"

namespace discovery {

// The multicast loop lands with the discovery subsystem; until then the task has nothing
// to announce.
void init(boost::asio::any_io_executor) {}

boost::asio::awaitable<void> Discover(std::string, std::string) { co_return; }

}  // namespace discovery
