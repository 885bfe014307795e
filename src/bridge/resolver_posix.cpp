#include "bridge/resolver.hpp"

#include <ares.h>
#include <netinet/in.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstring>

#include "bridge/await.hpp"

namespace bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// What the lookup's callback hands back; outlives the channel, which may call it on destruction.
struct LookupResult {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<tcp::endpoint> endpoints;
};

void collect(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto& out = *static_cast<LookupResult*>(arg);
  out.done = true;
  out.status = status;
  if (!result) return;
  for (const ares_addrinfo_node* n = result->nodes; n; n = n->ai_next) {
    if (n->ai_family == AF_INET && n->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &a->sin_addr, b.size());
      out.endpoints.emplace_back(asio::ip::address_v4(b), ntohs(a->sin_port));
    } else if (n->ai_family == AF_INET6 && n->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &a->sin6_addr, b.size());
      out.endpoints.emplace_back(asio::ip::address_v6(b, a->sin6_scope_id), ntohs(a->sin6_port));
    }
  }
  ares_freeaddrinfo(result);
}

// The system resolver's error for a c-ares status, so failure texts read as they always have.
boost::system::error_code netdbError(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
    case ARES_EBADNAME:
      return asio::error::host_not_found;
    case ARES_ETIMEOUT:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_ECONNREFUSED:
      return asio::error::host_not_found_try_again;
    case ARES_ENOMEM:
      return asio::error::no_memory;
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION:
      return asio::error::operation_aborted;
    default:
      return asio::error::no_recovery;
  }
}

class Channel {
 public:
  Channel() {
    static const int library = ares_library_init(ARES_LIB_INIT_ALL);
    status_ = library == ARES_SUCCESS ? ares_init_options(&channel_, nullptr, 0) : library;
  }
  ~Channel() {
    if (status_ == ARES_SUCCESS) ares_destroy(channel_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  int status() const { return status_; }
  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_{};
  int status_;
};

// One of c-ares' sockets, watched by the executor for as long as this lives. The socket stays
// c-ares' own: it is released, never closed, here.
class Watched {
 public:
  Watched(const asio::any_io_executor& ex, ares_socket_t fd) : fd_(fd), d_(ex, fd) {}
  ~Watched() { d_.release(); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  ares_socket_t fd() const { return fd_; }
  auto wait(asio::posix::descriptor_base::wait_type w) { return d_.async_wait(w, asio::deferred); }

 private:
  ares_socket_t fd_;
  asio::posix::stream_descriptor d_;
};

// Runs c-ares until the lookup is answered: waits for its sockets or its next time-out, then
// lets it process what became ready. Cancellation of the caller ends the wait at once; the
// channel's destruction then abandons the query.
asio::awaitable<void> drive(ares_channel channel, const LookupResult& out) {
  const auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  while (!out.done) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    timeval most{1, 0}, next{};
    const timeval* wait = ares_timeout(channel, &most, &next);
    timer.expires_after(std::chrono::seconds(wait->tv_sec) + std::chrono::microseconds(wait->tv_usec));

    std::vector<std::unique_ptr<Watched>> watched;
    std::vector<std::pair<ares_socket_t, ares_socket_t>> fds;  // (read, write) per wait below
    std::vector<decltype(std::declval<Watched&>().wait({}))> waits;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      const bool r = ARES_GETSOCK_READABLE(bits, i), w = ARES_GETSOCK_WRITABLE(bits, i);
      if (!r && !w) continue;
      watched.push_back(std::make_unique<Watched>(ex, socks[i]));
      if (r) {
        waits.push_back(watched.back()->wait(asio::posix::descriptor_base::wait_read));
        fds.emplace_back(socks[i], ARES_SOCKET_BAD);
      }
      if (w) {
        waits.push_back(watched.back()->wait(asio::posix::descriptor_base::wait_write));
        fds.emplace_back(ARES_SOCKET_BAD, socks[i]);
      }
    }

    std::vector<boost::system::error_code> errors;
    if (waits.empty()) {
      co_await timer.async_wait(use_tuple);
    } else {
      auto group = asio::experimental::make_parallel_group(std::move(waits));
      auto result = co_await (group.async_wait(asio::experimental::wait_for_one(), use_tuple) ||
                              timer.async_wait(use_tuple));
      if (result.index() == 0) errors = std::get<1>(std::get<0>(result));
    }
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    // Give the sockets back before c-ares may close them.
    watched.clear();
    for (size_t i = 0; i < errors.size(); ++i)
      if (!errors[i]) ares_process_fd(channel, fds[i].first, fds[i].second);
    // Handles the time-outs (resends, next server, giving up).
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
}

}  // namespace

asio::awaitable<Resolved> resolveHost(const std::string& host, unsigned short port) {
  if (auto known = resolveWithoutLookup(host, port)) co_return std::move(*known);

  Resolved r;
  LookupResult out;
  Channel channel;  // after `out`: destroyed first, and it may still report to `out`
  if (channel.status() != ARES_SUCCESS) {
    r.error = netdbError(channel.status());
    co_return r;
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = ARES_AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  ares_getaddrinfo(channel.get(), host.c_str(), service.c_str(), &hints, collect, &out);
  co_await drive(channel.get(), out);
  if (!out.done) {
    r.error = asio::error::operation_aborted;
  } else if (out.status != ARES_SUCCESS) {
    r.error = netdbError(out.status);
  } else if (out.endpoints.empty()) {
    r.error = asio::error::host_not_found;
  } else {
    r.endpoints = std::move(out.endpoints);
  }
  co_return r;
}

}  // namespace bridge
