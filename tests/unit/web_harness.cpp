// The test service and client of support/web_harness.hpp (the one test file with Beast).
#include "support/web_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include "web/reqlog.hpp"
#include "web/service.hpp"

namespace testsupport {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string HttpReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), std::string(name).c_str()) == 0) return v;
  return "<absent>";
}

bool HttpReply::has(std::string_view name) const { return header(name) != "<absent>"; }

struct TestServer::Impl {
  asio::io_context io;
  std::vector<std::thread> pool;
  FILE* logFile = nullptr;
};

TestServer::TestServer(std::shared_ptr<const web::FileTree> files, bool stripPrefix, std::vector<web::Route> routes,
                       web::ServiceLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->logFile = tmpfile();
  web::setRequestLogOutput(fileno(impl_->logFile), false);
  std::promise<unsigned short> listening;
  auto ready = listening.get_future();
  web::ServiceOptions options{std::move(routes), [&listening](unsigned short p) { listening.set_value(p); }, limits};
  asio::co_spawn(impl_->io, web::serve(std::move(files), stripPrefix, 0, std::move(options)),
                 [](std::exception_ptr, std::string error) { fmt::print(stderr, "serve ended: {}\n", error); });
  for (int i = 0; i < 2; ++i) impl_->pool.emplace_back([this] { impl_->io.run(); });
  if (ready.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    throw std::runtime_error("service did not start");
  port_ = ready.get();
}

TestServer::~TestServer() {
  impl_->io.stop();
  for (auto& t : impl_->pool) t.join();
  web::setRequestLogOutput(1, false);
  fclose(impl_->logFile);
}

std::string TestServer::log() const {
  std::string out;
  char buf[4096];
  off_t off = 0;
  ssize_t n;
  while ((n = pread(fileno(impl_->logFile), buf, sizeof buf, off)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  return out;
}

bool TestServer::logMatches(const std::string& pattern) const {
  const std::regex re(pattern);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (std::regex_search(log(), re)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<HttpReply> exchange(unsigned short port, std::string_view raw, size_t count, bool head, bool v6) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect({v6 ? asio::ip::address(asio::ip::address_v6::loopback())
                   : asio::ip::address(asio::ip::address_v4::loopback()),
                port});
  asio::write(sock, asio::buffer(raw.data(), raw.size()));
  boost::beast::flat_buffer buffer;
  std::vector<HttpReply> out;
  for (size_t i = 0; i < count; ++i) {
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    parser.body_limit(64u << 20);
    http::read(sock, buffer, parser);
    const auto& msg = parser.get();
    HttpReply r;
    r.status = msg.result_int();
    for (const auto& f : msg)
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = msg.body();
    out.push_back(std::move(r));
  }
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

}  // namespace testsupport
