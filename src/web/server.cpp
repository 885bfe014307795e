// placeholder until the HTTP service lands
#include "web/server.hpp"
namespace web {
boost::asio::awaitable<std::string> Serve(std::shared_ptr<const FileTree>, bool, unsigned short) {
  co_return "not implemented";
}
}  // namespace web
