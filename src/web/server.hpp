// The local HTTP service on loopback port 20731.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "resources/filetree.hpp"

namespace web {

inline constexpr unsigned short Port = 20731;

// Builds the router and serves on the given executor until the server fails; then returns
// the error's text (for example the listen error when the port is taken). `files` must
// outlive the service.
boost::asio::awaitable<std::string> Serve(std::shared_ptr<const resources::FileTree> files, bool stripPrefix,
                                          unsigned short port = Port);

}  // namespace web
