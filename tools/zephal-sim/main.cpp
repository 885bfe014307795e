// zephal-sim: a Zephal client simulator. Announces one client (or a swarm) on the discovery
// group, serves the WinCE configuration port and the desktop configuration endpoint, and
// keeps the configuration it is given. Run `zephal-sim --help`.
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "sim.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace zsim {

// Flushes after every line, so a process reading the output sees each line, such as the "ready"
// line, as soon as it is written.
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {

// reuse_address is set before bind so a restart can take the port again while old connections
// linger. Port 0 lets the system choose, and run reads the chosen port back from local_endpoint.
tcp::acceptor listen(asio::io_context& io, const std::string& addr, std::uint16_t port) {
  tcp::acceptor acceptor(io);
  const tcp::endpoint ep(asio::ip::make_address_v4(addr), port);
  acceptor.open(ep.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen();
  return acceptor;
}

// The clients of a swarm: consecutive addresses from `base`, each with its own name, MAC
// and serial derived from its address.
std::vector<Announcement> swarmOf(const Options& o) {
  std::vector<Announcement> list;
  list.reserve(o.swarm);
  const auto base = asio::ip::make_address_v4(o.swarmBase).to_uint();
  for (int i = 0; i < o.swarm; ++i) {
    Options member = o;
    member.bind = asio::ip::address_v4(base + i).to_string();
    member.name = o.name.empty() ? "" : fmt::format("{}-{}", o.name, i + 1);
    member.mac.clear();
    member.uuid.clear();
    completeDefaults(member);
    // With a raw payload, every member announces the same text; only the source address differs.
    list.push_back({member.bind, o.rawPayload ? *o.rawPayload : infoJson(announcedFrom(member))});
  }
  return list;
}

// Defaults, store, sockets and announcer are all set up inside the try, so any failure exits with
// 1 before anything is served. After that, the coroutines are spawned and io.run stays on this one
// thread until a signal stops it, so handlers never run at the same time.
int run(Options o) {
  completeDefaults(o);
  asio::io_context io(1);
  Store store(o.store, defaultWinCERecord(o), defaultDesktopRecord(o));
  Context ctx{o, store};
  std::unique_ptr<Announcer> announcer;
  std::optional<tcp::acceptor> ce, web;
  std::string payload = o.rawPayload ? *o.rawPayload : infoJson(announcedFrom(o));
  try {
    store.open();
    if (o.serve) {
      ce.emplace(listen(io, o.bind, o.cePort));
      web.emplace(listen(io, o.bind, o.httpPort));
    }
    if (o.announce) {
      std::vector<Announcement> list = o.swarm > 0 ? swarmOf(o) : std::vector<Announcement>{{o.bind, payload}};
      if (!list.empty()) announcer = std::make_unique<Announcer>(io.get_executor(), o.bind, std::move(list), o.intervalMs);
    }
  } catch (const std::exception& e) {
    std::cerr << "zephal-sim: " << e.what() << std::endl;
    return 1;
  }

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });

  if (!announcer) {
    say("zephal-sim: not announcing");
  } else if (o.swarm > 0) {
    const auto last = asio::ip::address_v4(asio::ip::make_address_v4(o.swarmBase).to_uint() + o.swarm - 1);
    say(fmt::format("zephal-sim: announcing {} clients from {} to {} on 239.255.255.250:9999, each every {} ms",
                    o.swarm, o.swarmBase, last.to_string(), o.intervalMs));
  } else {
    say(fmt::format("zephal-sim: announcing from {} to 239.255.255.250:9999 every {} ms: {}", o.bind,
                    o.intervalMs, payload));
  }
  std::string ports = "none";
  if (ce) {
    // web is bound whenever ce is, since both come from the same serve branch.
    const auto cep = ce->local_endpoint().port(), webp = web->local_endpoint().port();
    say(fmt::format("zephal-sim: WinCE configuration port {}:{} (get_config, set_config)", o.bind, cep));
    say(fmt::format("zephal-sim: desktop configuration endpoint http://{}:{}/get_config and /update_config",
                    o.bind, webp));
    ports = fmt::format("ce={}:{} http={}:{}", o.bind, cep, o.bind, webp);
    asio::co_spawn(io, serveCE(std::move(*ce), ctx), asio::detached);
    asio::co_spawn(io, serveDesktop(std::move(*web), ctx), asio::detached);
  } else {
    say("zephal-sim: not serving");
  }
  if (!o.store.empty()) say("zephal-sim: records kept in " + o.store);
  // The client count is the swarm size, 1 when a single client announces, and 0 when nothing
  // announces.
  say(fmt::format("zephal-sim: ready {} clients={}", ports, announcer ? std::max(o.swarm, 1) : 0));
  if (announcer) asio::co_spawn(io, announcer->run(), asio::detached);
  io.run();
  return 0;
}

}  // namespace
}  // namespace zsim

int main(int argc, char** argv) {
  // With SIGPIPE ignored, writing to a closed peer returns an error to the session instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);
  const auto parsed = zsim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  // exitCode is 0 for help, which goes to stdout, and 2 for a bad option, which goes to stderr.
  if (parsed.exitCode) {
    (*parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.text;
    return *parsed.exitCode;
  }
  return zsim::run(parsed.options);
}
