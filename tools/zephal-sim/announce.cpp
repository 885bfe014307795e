// Announcements on the discovery group. One socket serves a whole swarm: each datagram names
// its own source address in an IP_PKTINFO control message, which Linux honours for any local
// address (the whole of 127/8 on lo), so 10,000 clients cost one descriptor and a few
// sendmmsg calls per tick.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "sim.hpp"

namespace zsim {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr const char* group = "239.255.255.250";
constexpr unsigned short port = 9999;
constexpr size_t batch = 64;

}  // namespace

Announcer::Announcer(asio::any_io_executor ex, const std::string& bind, std::vector<Announcement> list,
                     int intervalMs)
    : socket_(ex), list_(std::move(list)), bind_(bind), intervalMs_(intervalMs) {
  const auto addr = asio::ip::make_address_v4(bind);
  socket_.open(udp::v4());
  socket_.bind(udp::endpoint(addr, 0));
  socket_.set_option(asio::ip::multicast::outbound_interface(addr));
  socket_.set_option(asio::ip::multicast::hops(2));
  // A swarm sends in bursts; room for a whole tick's worth keeps sendmmsg from blocking.
  socket_.set_option(asio::socket_base::send_buffer_size(4 << 20));
  for (const auto& a : list_) sources_.push_back(asio::ip::make_address_v4(a.source).to_uint());
}

void Announcer::sendRange(size_t from, size_t to) {
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  inet_pton(AF_INET, group, &dst.sin_addr);
  const std::uint32_t bindAddr = asio::ip::make_address_v4(bind_).to_uint();

  mmsghdr msgs[batch];
  iovec iovs[batch];
  alignas(cmsghdr) char controls[batch][CMSG_SPACE(sizeof(in_pktinfo))];
  while (from < to) {
    const size_t n = std::min(batch, to - from);
    std::memset(msgs, 0, sizeof msgs);
    for (size_t k = 0; k < n; ++k) {
      const Announcement& a = list_[from + k];
      iovs[k] = {const_cast<char*>(a.payload.data()), a.payload.size()};
      msghdr& h = msgs[k].msg_hdr;
      h.msg_name = &dst;
      h.msg_namelen = sizeof dst;
      h.msg_iov = &iovs[k];
      h.msg_iovlen = 1;
      if (sources_[from + k] == bindAddr) continue;  // the bound address is the source already
      h.msg_control = controls[k];
      h.msg_controllen = sizeof controls[k];
      cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_spec_dst.s_addr = htonl(sources_[from + k]);
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    const int sent = sendmmsg(socket_.native_handle(), msgs, static_cast<unsigned>(n), 0);
    if (sent <= 0) {
      // Report a failing send once, not once a second; the next success says so too.
      if (!failing_) say(fmt::format("zephal-sim: announcing failed: {}", std::strerror(errno)));
      failing_ = true;
      from += n;  // drop this batch rather than spin on it
      continue;
    }
    if (failing_) say("zephal-sim: announcing again");
    failing_ = false;
    from += static_cast<size_t>(sent);
  }
}

asio::awaitable<void> Announcer::run() {
  using clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(intervalMs_);
  // Small ticks spread a swarm evenly; a single client just sends at the start of each cycle.
  const auto step = std::min<clock::duration>(interval, std::chrono::milliseconds(10));
  const size_t total = list_.size();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto cycle = clock::now();
  size_t next = 0;
  for (;;) {
    auto now = clock::now();
    if (now - cycle >= interval) {
      sendRange(next, total);
      cycle += interval;
      if (now - cycle >= interval) cycle = now;  // fell behind (suspended): start afresh
      next = 0;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - cycle).count();
    const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(interval).count();
    const size_t due = std::min(total, static_cast<size_t>(static_cast<double>(total) * elapsed / span) + 1);
    if (next < due) {
      sendRange(next, due);
      next = due;
    }
    // Wake at the next tick, or at the next cycle once this one is done.
    timer.expires_at(next >= total ? cycle + interval : now + step);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace zsim
