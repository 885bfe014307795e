// The test service of support/web_harness.hpp.
#include "support/web_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include "log_capture.hpp"
#include "web/reqlog.hpp"

namespace testsupport {

namespace asio = boost::asio;

struct TestServer::Impl {
  asio::io_context io;
  std::vector<std::thread> pool;
  CapturedOutput requestLog;
};

TestServer::TestServer(std::shared_ptr<const resources::FileTree> files, bool stripPrefix, std::vector<web::Route> routes,
                       web::ServiceLimits limits)
    : impl_(std::make_unique<Impl>()) {
  web::setRequestLogOutput(impl_->requestLog.fd(), false);
  std::promise<unsigned short> listening;
  auto ready = listening.get_future();
  web::ServiceOptions options{std::move(routes), [&listening](unsigned short p) { listening.set_value(p); }, limits};
  asio::co_spawn(impl_->io, web::serveWith(std::move(files), stripPrefix, 0, std::move(options)),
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
}

std::string TestServer::log() const { return impl_->requestLog.text(); }

bool TestServer::logMatches(const std::string& pattern) const {
  const std::regex re(pattern);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (std::regex_search(log(), re)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testsupport
