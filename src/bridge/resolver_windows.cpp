// Windows has no c-ares of ours: each name goes to the system's GetAddrInfoW on a thread of
// its own, so lookups still run side by side and block no thread of the caller's executor.
// A cancelled caller is answered at once; its lookup is left to finish on its own thread and
// its result dropped. (asio's own resolver would run every lookup of an executor one after
// another on a single thread, and its cancellation waits for the lookup in progress.)
#include "bridge/resolver.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "utils/winapi.hpp"

namespace bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The system resolver's error for a GetAddrInfoW failure, as asio names them elsewhere.
boost::system::error_code netdbError(int status) {
  switch (status) {
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case WSA_INVALID_PARAMETER:
      return asio::error::host_not_found;
    case WSATRY_AGAIN:
      return asio::error::host_not_found_try_again;
    case WSA_NOT_ENOUGH_MEMORY:
      return asio::error::no_memory;
    default:
      return asio::error::no_recovery;
  }
}

// Blocking: the IPv4 and IPv6 stream endpoints of `host`, in the system's order.
Resolved lookUp(const std::string& host, unsigned short port) {
  Resolved r;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* result = nullptr;
  const std::wstring service = std::to_wstring(port);
  if (const int status = ::GetAddrInfoW(utils::widen(host).c_str(), service.c_str(), &hints, &result); status != 0) {
    r.error = netdbError(status);
    return r;
  }
  for (const ADDRINFOW* n = result; n; n = n->ai_next) {
    if (n->ai_family == AF_INET && n->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &a->sin_addr, b.size());
      r.endpoints.emplace_back(asio::ip::address_v4(b), port);
    } else if (n->ai_family == AF_INET6 && n->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &a->sin6_addr, b.size());
      r.endpoints.emplace_back(asio::ip::address_v6(b, a->sin6_scope_id), port);
    }
  }
  ::FreeAddrInfoW(result);
  if (r.endpoints.empty()) r.error = asio::error::host_not_found;
  return r;
}

// One lookup's meeting point: whichever of the lookup thread and a cancellation takes the
// handler first completes it, on the handler's own executor.
template <typename Handler>
struct Pending {
  using Executor = asio::associated_executor_t<Handler, asio::any_io_executor>;
  std::mutex mutex;
  std::optional<Handler> handler;
  std::optional<asio::executor_work_guard<Executor>> work;

  void complete(Resolved r, const std::shared_ptr<Pending>& self) {
    std::unique_lock lock(mutex);
    if (!handler) return;
    Handler h = std::move(*handler);
    handler.reset();
    auto guard = std::move(*work);
    work.reset();
    lock.unlock();
    const auto ex = guard.get_executor();
    asio::post(ex, [h = std::move(h), r = std::move(r), self]() mutable {
      asio::get_associated_cancellation_slot(h).clear();
      std::move(h)(std::move(r));
    });
  }
};

template <typename CompletionToken>
auto asyncLookUp(const std::string& host, unsigned short port, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(Resolved)>(
      [](auto handler, std::string host, unsigned short port) {
        using H = decltype(handler);
        auto pending = std::make_shared<Pending<H>>();
        auto ex = asio::get_associated_executor(handler, asio::any_io_executor{});
        auto slot = asio::get_associated_cancellation_slot(handler);
        pending->work.emplace(ex);
        pending->handler.emplace(std::move(handler));
        if (slot.is_connected())
          slot.assign([pending](asio::cancellation_type) {
            Resolved r;
            r.error = asio::error::operation_aborted;
            pending->complete(std::move(r), pending);
          });
        std::thread([pending, host = std::move(host), port] {
          pending->complete(lookUp(host, port), pending);
        }).detach();
      },
      token, host, port);
}

}  // namespace

asio::awaitable<Resolved> resolveHost(const std::string& host, unsigned short port) {
  if (auto known = resolveWithoutLookup(host, port)) co_return std::move(*known);
  co_return co_await asyncLookUp(host, port, asio::use_awaitable);
}

}  // namespace bridge
