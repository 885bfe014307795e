#include "http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <strings.h>

#include <exception>
#include <functional>
#include <stdexcept>

namespace testsupport {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Longer than any reply a test waits for, shorter than CTest's limit for a whole test: a stall
// is reported by the call that stalled.
constexpr auto kReplyLimit = std::chrono::seconds(60);

using Reader = std::function<asio::awaitable<void>(tcp::socket&)>;

// Connects to host:port and writes `raw` while `read` runs: a peer may answer, and close, before
// it has read everything. With `halfClose` the sending side is shut once all is written. False
// when `read` has not ended within `limit`; what `read` throws is thrown on.
bool converse(std::string_view host, unsigned short port, std::string_view raw, bool halfClose,
              std::chrono::steady_clock::duration limit, const Reader& read) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect({asio::ip::make_address(std::string(host)), port});
  asio::async_write(sock, asio::buffer(raw.data(), raw.size()),
                    [&sock, halfClose](boost::system::error_code ec, std::size_t) {
                      boost::system::error_code ignored;
                      if (!ec && halfClose) sock.shutdown(tcp::socket::shutdown_send, ignored);
                    });
  bool ended = false;
  std::exception_ptr failure;
  asio::co_spawn(io, read(sock), [&](std::exception_ptr e) {
    ended = true;
    failure = e;
    boost::system::error_code ignored;
    sock.close(ignored);  // ends a write the peer no longer reads
  });
  io.run_for(limit);
  if (failure) std::rethrow_exception(failure);
  return ended;
}

asio::awaitable<void> untilClosed(tcp::socket& sock) {
  char buf[65536];
  for (;;) {
    const auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  return "<absent>";
}

bool HttpReply::has(std::string_view name) const { return header(name) != "<absent>"; }

std::vector<HttpReply> exchange(unsigned short port, std::string_view raw, std::size_t count, bool head,
                                std::string_view host) {
  std::vector<HttpReply> out;
  bool closed = false;
  const bool ended = converse(host, port, raw, false, kReplyLimit, [&](tcp::socket& sock) -> asio::awaitable<void> {
    boost::beast::flat_buffer buffer;
    while (out.size() < count && !closed) {
      http::response_parser<http::string_body> parser;
      parser.skip(head);
      parser.body_limit(64u << 20);
      co_await http::async_read(sock, buffer, parser, asio::use_awaitable);
      const auto& msg = parser.get();
      HttpReply r;
      r.status = msg.result_int();
      for (const auto& f : msg) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = msg.body();
      out.push_back(std::move(r));
      if (!parser.keep_alive()) {
        // A body that runs to the close has been read to it already; reading once more would
        // wait for readiness the socket never reports again.
        if (!parser.need_eof()) co_await untilClosed(sock);
        closed = true;
      }
    }
  });
  if (!ended)
    throw std::runtime_error(fmt::format("only {} of {} replies from {}:{} within {} s", out.size(), count, host,
                                         port, kReplyLimit.count()));
  if (out.size() < count)
    throw std::runtime_error(fmt::format("{}:{} closed the connection after {} of {} replies", host, port,
                                         out.size(), count));
  return out;
}

HttpReply request(unsigned short port, std::string_view method, std::string_view target, std::string_view extra,
                  std::string_view body) {
  std::string raw = fmt::format("{} {} HTTP/1.1\r\n", method, target);
  if (extra.find("Host:") == std::string_view::npos) raw += fmt::format("Host: localhost:{}\r\n", port);
  raw += extra;
  if (!body.empty()) raw += fmt::format("Content-Length: {}\r\n", body.size());
  raw += "\r\n";
  raw += body;
  return exchange(port, raw, 1, method == "HEAD").front();
}

HttpReply get(std::string_view target, unsigned short port) {
  return request(port, "GET", target, "Connection: close\r\n");
}

bool closesAfter(unsigned short port, std::string_view raw, std::chrono::milliseconds limit) {
  return converse("127.0.0.1", port, raw, true, limit, [](tcp::socket& sock) { return untilClosed(sock); });
}

}  // namespace testsupport
