#include "discovery/discovery.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "discovery/info.hpp"
#include "discovery/multicast.hpp"
#include "discovery/registry.hpp"
#include "log/log.hpp"

namespace discovery {

namespace asio = boost::asio;

namespace {

constexpr auto kPause = std::chrono::seconds(5);

std::string runtimeText() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "c++";
#endif
}

}  // namespace

Info ownInfo(const Build& build) {
  Info info;
  info.Role = "zephal-assistant";
  info.Version = build.version;
  info.BuildDate = build.builtAt;
  info.Runtime = runtimeText();
  info.Platform = build.platform;
  info.Arch = build.arch;
  info.StartedOn = Time::nowLocal();
  return info;
}

void notify(const std::string& address, std::string_view payload, const std::string& interface) {
  Info info;
  bool tooDeep = false;
  readInfo(payload, info, &tooDeep);  // whatever was read before an error stays
  if (tooDeep) return;                // a hostile datagram: not even an empty record is filed
  info.Address = address;
  info.Interface = interface;
  info.HeardAt = Time::nowLocal();
  updateInfo(std::move(info));
}

void init(asio::any_io_executor ex) { asio::co_spawn(ex, cleanup(), asio::detached); }

asio::awaitable<void> Discover(Build build) {
  const Info discoveryInfo = ownInfo(build);
  PassOptions pass;
  pass.payload = encodeInfo(discoveryInfo);
  const Notify handler = notify;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    const std::string err = co_await runPass(pass, handler);
    if (!err.empty()) logging::errorf("Error trying to discover peers: {}", err);
    pause.expires_after(kPause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace discovery
