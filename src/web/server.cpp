// Listening, connections and the wire form of requests and replies. The only translation
// unit of the service that includes Beast.
#include "web/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/sendfile.h>
#include <sys/socket.h>
#endif
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include "log/log.hpp"
#include "utils/ascii.hpp"
#include "utils/fileio.hpp"
#include "utils/syserror.hpp"
#ifdef _WIN32
#include "utils/winapi.hpp"
#endif
#include "web/mime.hpp"
#include "web/reqhead.hpp"
#include "web/reqlog.hpp"
#include "web/router.hpp"
#include "web/routes.hpp"
#include "web/service.hpp"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Fills a Request straight from the parser's callbacks, reusing its buffers.
class RequestParser : public http::basic_parser<true> {
 public:
  explicit RequestParser(Request& r) : r_(r) {
    header_limit(static_cast<std::uint32_t>(maxHeadBytes));
    body_limit(maxBodyBytes);
  }

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int version,
                       beast::error_code&) override {
    r_.method.assign(method.data(), method.size());
    r_.target.assign(target.data(), target.size());
    r_.version = version >= 11 ? 11 : 10;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, beast::error_code&) override {
    r_.addHeader({name.data(), name.size()}, {value.data(), value.size()});
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    if (length) r_.body.reserve(static_cast<size_t>(*length));
  }
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    r_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    r_.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  Request& r_;
};

// Splits the raw target into the decoded path and the raw query. False when the path holds
// a malformed escape.
bool splitTarget(Request& r) {
  std::string_view t = r.target;
  if (t.substr(0, 7) == "http://" || t.substr(0, 8) == "https://") {
    // Absolute form: the path starts after the authority.
    t.remove_prefix(t.find("//") + 2);
    const size_t slash = t.find_first_of("/?");
    t = slash == std::string_view::npos ? std::string_view{} : t.substr(slash);
  } else if (t.empty() || t.front() != '/') {
    // Authority form (CONNECT) or "*": no path of ours.
    t = t == "*" ? t : std::string_view{};
  }
  const size_t q = t.find('?');
  if (q != std::string_view::npos) r.rawQuery.assign(t.substr(q + 1));
  return percentDecode(t.substr(0, q), r.path, false);
}

// The status to answer a request that could not be read with, 0 when nobody is left to
// answer (the peer went away, the deadline passed).
unsigned refusalStatus(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;  // announced or sent, chunked or not
  if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return 400;
  return 0;
}

std::string_view reasonPhrase(unsigned code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return {};
  }
}

// The Date header's value, formatted once per second per thread.
std::string_view dateNow() {
  thread_local std::time_t second = -1;
  thread_local std::string value;
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    value = httpDate(std::chrono::system_clock::from_time_t(now));
    second = now;
  }
  return value;
}

void appendHead(std::string& head, const Request& r, const Reply& w, bool keepAlive) {
  head.clear();
  head += r.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  fmt::format_to(std::back_inserter(head), "{:03} ", w.status);
  const std::string_view reason = reasonPhrase(w.status);
  if (reason.empty())
    fmt::format_to(std::back_inserter(head), "status code {}", w.status);
  else
    head += reason;
  head += "\r\n";
  head += noCacheHeaderLines();
  if (w.hasContentType) {
    head += "Content-Type: ";
    head += w.contentType;
    head += "\r\n";
  }
  head += w.headerLines;
  head += "Content-Length: ";
  fmt::format_to(std::back_inserter(head), "{}",
                 w.declaredLength >= 0 ? static_cast<std::uint64_t>(w.declaredLength) : w.body.size());
  head += "\r\nDate: ";
  head += dateNow();
  head += "\r\n";
  if (!keepAlive)
    head += "Connection: close\r\n";
  else if (r.version == 10)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
}

std::string peerText(const tcp::socket& sock) {
  beast::error_code ec;
  const tcp::endpoint ep = sock.remote_endpoint(ec);
  if (ec) return "unknown";
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

asio::awaitable<void> writeBadRequest(tcp::socket& sock, unsigned code) {
  const std::string reply = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{} {}", code,
      reasonPhrase(code), code, reasonPhrase(code));
  co_await asio::async_write(sock, asio::buffer(reply), tuple_awaitable);
}

#ifndef _WIN32
// Sends the head, then `count` bytes of file `fd` from `offset` with sendfile(2), so the
// body never passes through our memory. The head goes with MSG_MORE: it leaves in the same
// segment as the body's first bytes instead of on its own.
asio::awaitable<beast::error_code> writeWithFile(tcp::socket& sock, std::string_view head, int fd,
                                                 std::uint64_t offset, std::uint64_t count) {
  beast::error_code ec;
  if (!sock.native_non_blocking()) sock.native_non_blocking(true, ec);  // an ioctl each time otherwise
  if (ec) co_return ec;
  const int s = sock.native_handle();
  auto off = static_cast<off_t>(offset);
  for (;;) {
    ssize_t n;
    if (!head.empty())
      n = ::send(s, head.data(), head.size(), MSG_MORE | MSG_NOSIGNAL);
    else if (count > 0)
      n = ::sendfile(s, fd, &off, static_cast<size_t>(std::min<std::uint64_t>(count, 1u << 30)));
    else
      co_return ec;
    if (n > 0) {
      if (!head.empty())
        head.remove_prefix(static_cast<size_t>(n));
      else
        count -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) co_return asio::error::eof;  // the file is shorter than it was
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return beast::error_code(errno, boost::system::system_category());
    // The peer reads slower than we send: wait for room, as long as it takes.
    auto [wec] = co_await sock.async_wait(tcp::socket::wait_write, tuple_awaitable);
    if (wec) co_return wec;
  }
}
#endif

// Gives back what one large request made a buffer grow to.
void releaseLarge(beast::flat_buffer& buffer, std::string& head) {
  if (buffer.capacity() > keptBufferCapacity) buffer.shrink_to_fit();
  if (head.capacity() > keptBufferCapacity) std::string().swap(head);
}

using Clock = std::chrono::steady_clock;

// A connection and its deadline. One timer watches the deadline and wakes at least every
// `tick` (the shorter limit), so no deadline set later can fall before its next wake-up:
// moving the deadline, twice per request, is a store instead of a timer operation.
struct Connection {
  Connection(tcp::socket s, const ServiceLimits& limits)
      : sock(std::move(s)), timer(sock.get_executor()), tick(std::min(limits.headTimeout, limits.idleTimeout)) {}
  tcp::socket sock;
  asio::steady_timer timer;
  Clock::duration tick;
  Clock::time_point deadline = Clock::time_point::max();  // max: none
  bool ended = false;

  void expiresAfter(Clock::duration d) { deadline = Clock::now() + d; }
  void expiresNever() { deadline = Clock::time_point::max(); }
};

// Closes the connection when its deadline passes; the read waiting on it then fails. Runs on
// the connection's thread, beside its session.
asio::awaitable<void> watchDeadline(std::shared_ptr<Connection> c) {
  for (;;) {
    if (c->ended) co_return;
    const Clock::time_point now = Clock::now();
    if (c->deadline <= now) {
      beast::error_code ec;
      c->sock.close(ec);
      co_return;
    }
    c->timer.expires_at(std::min(c->deadline, now + c->tick));
    co_await c->timer.async_wait(tuple_awaitable);
  }
}

asio::awaitable<void> session(std::shared_ptr<Connection> conn, std::shared_ptr<const Router> router,
                              ServiceLimits limits) {
  tcp::socket& sock = conn->sock;
  struct End {
    Connection& c;
    ~End() {
      c.ended = true;
      c.timer.cancel();
    }
  } end{*conn};
  beast::flat_buffer buffer;
  Request req;
  Reply reply;
  std::string head;
  req.peer = peerText(sock);
  std::optional<RequestParser> parser;
  for (bool first = true;; first = false) {
    req.clear();
    reply.clear();
    releaseLarge(buffer, head);
    if (!first && buffer.size() == 0) {
      // Kept alive: wait for the next request's first bytes, but not for ever.
      conn->expiresAfter(limits.idleTimeout);
      auto [ec, n] = co_await sock.async_read_some(buffer.prepare(4096), tuple_awaitable);
      if (ec) break;
      buffer.commit(n);
    }
    // A head sent slowly holds the connection only this long.
    conn->expiresAfter(limits.headTimeout);
    parser.emplace(req);
    auto [ec, n] = co_await http::async_read_header(sock, buffer, *parser, tuple_awaitable);
    conn->expiresNever();
    if (ec) {
      if (const unsigned code = refusalStatus(ec)) co_await writeBadRequest(sock, code);
      break;
    }
    req.arrival = std::chrono::steady_clock::now();
    if (!parser->is_done()) {
      const std::string_view expect = req.header("Expect");
      if (req.version == 11 && utils::iequals(expect, "100-continue")) {
        static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(cont), tuple_awaitable);
        if (wec) break;
      }
      auto [bec, bn] = co_await http::async_read(sock, buffer, *parser, tuple_awaitable);
      if (bec) {
        if (const unsigned code = refusalStatus(bec)) co_await writeBadRequest(sock, code);
        break;
      }
    }
    const bool keepAlive = parser->keep_alive();
    if (!splitTarget(req)) {
      co_await writeBadRequest(sock, 400);
      break;
    }

    // Crash guard: a handler that fails abruptly gets an empty 500; the connection lives on.
    std::string crash;
    try {
      if (const Route* route = router->dispatch(req, reply)) {
        co_await route->handler(req, reply);
        if (!reply.answered) reply.answer(200, "");
      }
    } catch (const std::exception& e) {
      crash = e.what();
    } catch (...) {
      crash = "unknown exception";
    }
    if (!crash.empty()) {
      logRequest(req, 0, 0, std::chrono::steady_clock::now() - req.arrival);
      utils::writeAll(STDERR_FILENO, fmt::format("panic: {} [recovered] while serving {} {} from {}\n", crash,
                                                 req.method, req.target, req.peer));
      reply.clear();
      reply.answer(500, "");
    }

    appendHead(head, req, reply, keepAlive);
    const bool withBody = req.method != "HEAD";
    beast::error_code wec;
#ifndef _WIN32
    // Windows files offer no span to send from: every body goes from memory there.
    if (withBody && reply.bodyFd >= 0) {
      wec = co_await writeWithFile(sock, head, reply.bodyFd, reply.bodyFileOffset, reply.body.size());
    } else
#endif
    {
      const std::array<asio::const_buffer, 2> bufs{asio::buffer(head),
                                                   asio::buffer(reply.body.data(), withBody ? reply.body.size() : 0)};
      std::tie(wec, std::ignore) = co_await asio::async_write(sock, bufs, tuple_awaitable);
    }
    if (crash.empty())
      logRequest(req, reply.status, withBody ? reply.body.size() : 0, std::chrono::steady_clock::now() - req.arrival);
    if (wec || !keepAlive) break;
  }
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

// Free places for connections: a send takes one, a receive gives it back.
using ConnectionSlots = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Runs one connection to its end and frees its place; nothing it throws may reach the
// thread pool.
asio::awaitable<void> guardedSession(tcp::socket sock, std::shared_ptr<const Router> router, ServiceLimits limits,
                                     std::shared_ptr<ConnectionSlots> slots) {
  struct Release {
    ConnectionSlots& slots;
    ~Release() { slots.try_receive([](boost::system::error_code) {}); }
  } release{*slots};
  try {
    auto conn = std::make_shared<Connection>(std::move(sock), limits);
    asio::co_spawn(conn->sock.get_executor(), watchDeadline(conn), asio::detached);
    co_await session(std::move(conn), std::move(router), limits);
  } catch (const std::exception& e) {
    logging::errorf("http: connection failed: {}", e.what());
  } catch (...) {
    logging::errorf("http: connection failed");
  }
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  namespace e = boost::asio::error;
  return ec == e::no_descriptors || ec == e::no_buffer_space || ec == e::no_memory ||
         ec == e::connection_aborted || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == e::interrupted || ec == e::try_again;
}

// The threads that serve connections, each running an io_context of its own. A connection
// lives on one of them from accept to close, so its requests never pass between threads: no
// shared queue to lock, no other thread to wake, and no strand needed for its timer.
class Workers {
 public:
  explicit Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
    for (auto& c : contexts_) guards_.push_back(asio::make_work_guard(*c));
    for (auto& c : contexts_) threads_.emplace_back([&io = *c] { io.run(); });
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    guards_.clear();
    for (auto& c : contexts_) c->stop();
    for (auto& t : threads_) t.join();
  }

  // Connections go round the threads in turn.
  asio::any_io_executor next() {
    return contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->get_executor();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> next_{0};
};

// One thread per core, at least two, at most four: the service has one page to feed.
unsigned workerCount() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

struct Listener {
  std::shared_ptr<const Router> router;
  ServiceLimits limits;
  std::shared_ptr<ConnectionSlots> slots;
  std::shared_ptr<Workers> workers;
};

asio::awaitable<std::string> acceptLoop(tcp::acceptor& acceptor, Listener listener, std::string label) {
  const auto executor = co_await asio::this_coro::executor;
  auto delay = std::chrono::milliseconds(0);
  for (;;) {
    const asio::any_io_executor worker = listener.workers->next();
    auto [ec, sock] = co_await acceptor.async_accept(worker, tuple_awaitable);
    if (ec) {
      if (!temporaryAcceptError(ec)) co_return "accept tcp " + label + ": " + utils::lowerFirst(ec.message());
      // Out of descriptors and the like: wait a little and try again.
      delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
      logging::errorf("http: Accept error: {}; retrying in {}ms", utils::lowerFirst(ec.message()), delay.count());
      asio::steady_timer timer(executor, delay);
      co_await timer.async_wait(tuple_awaitable);
      continue;
    }
    delay = std::chrono::milliseconds(0);
    // At the cap this one waits for a place, and further connections wait in the listen queue.
    auto [sec] = co_await listener.slots->async_send(boost::system::error_code{}, tuple_awaitable);
    if (sec) co_return "accept tcp " + label + ": " + utils::lowerFirst(sec.message());
    beast::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(worker, guardedSession(std::move(sock), listener.router, listener.limits, listener.slots),
                   asio::detached);
  }
}

// The reason in a listen failure. Windows words its errors in the system's language, so the
// usual ones get the texts the Linux program logs.
std::string listenErrorText(const boost::system::error_code& ec) {
#ifdef _WIN32
  if (ec == asio::error::address_in_use) return "address already in use";
  if (ec == asio::error::access_denied) return "permission denied";
  if (ec == boost::system::errc::address_not_available) return "cannot assign requested address";
  return utils::lowerFirst(utils::windowsErrorText(static_cast<unsigned long>(ec.value())));
#else
  return utils::lowerFirst(ec.message());
#endif
}

// Opens, binds and listens. Answers the address as "127.0.0.1:20731" or "[::1]:20731", or on
// a failure the text "listen tcp <address>: <step>: <reason>", the step being socket, bind or
// listen.
std::string listenOn(tcp::acceptor& acceptor, const tcp::endpoint& ep, boost::system::error_code& ec) {
  const std::string label = ep.address().is_v6() ? fmt::format("[{}]:{}", ep.address().to_string(), ep.port())
                                                 : fmt::format("{}:{}", ep.address().to_string(), ep.port());
  std::string_view step = "socket";
  acceptor.open(ep.protocol(), ec);
  if (!ec) {
    boost::system::error_code ignored;
#ifdef _WIN32
    // SO_REUSEADDR on Windows would let another program bind the port over ours; exclusive
    // use makes a second copy's bind fail, as reuse does not on Linux.
    const BOOL on = TRUE;
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
#else
    acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
#endif
    if (ep.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ignored);
    step = "bind";
    acceptor.bind(ep, ec);
    if (!ec) {
      step = "listen";
      acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
  }
  if (!ec) return label;
  return fmt::format("listen tcp {}: {}: {}", label, step, listenErrorText(ec));
}

}  // namespace

asio::awaitable<std::string> serveWith(std::shared_ptr<const resources::FileTree> files, bool stripPrefix,
                                       unsigned short port, ServiceOptions options) {
  const auto executor = co_await asio::this_coro::executor;
#ifndef _WIN32
  // sendfile(2) has no MSG_NOSIGNAL: a client that hangs up mid-body must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Tables are made before the first request: the content types and the Expires value.
  typeByExtension(".html");
  noCacheHeaderLines();
  Listener listener{std::make_shared<const Router>(std::move(files), stripPrefix, std::move(options.routes)),
                    options.limits,
                    std::make_shared<ConnectionSlots>(executor, std::max<std::size_t>(options.limits.maxConnections, 1)),
                    std::make_shared<Workers>(workerCount())};

  tcp::acceptor v4(executor);
  boost::system::error_code ec;
  const std::string v4Label = listenOn(v4, {asio::ip::address_v4::loopback(), port}, ec);
  if (ec) co_return v4Label;
  const unsigned short bound = v4.local_endpoint(ec).port();

  // IPv6 loopback is served when the machine has it; its absence is no failure.
  auto v6 = std::make_shared<tcp::acceptor>(executor);
  const std::string v6Label = listenOn(*v6, {asio::ip::address_v6::loopback(), bound}, ec);
  if (ec) {
    const bool absent = ec == asio::error::address_family_not_supported ||
                        ec == boost::system::errc::address_not_available;
    if (!absent) co_return v6Label;
  } else {
    asio::co_spawn(executor, acceptLoop(*v6, listener, v6Label),
                   [v6](std::exception_ptr e, std::string error) {
                     if (e) error = "accept failed";
                     logging::errorf("{}", error);
                   });
  }

  if (options.onListening) options.onListening(bound);
  co_return co_await acceptLoop(v4, listener, v4Label);
}

HeadResult parseRequestHead(std::string_view bytes, Request& r) {
  r.clear();
  RequestParser parser(r);
  parser.eager(false);
  beast::error_code ec;
  HeadResult result;
  result.used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == http::error::need_more) return result;
  if (ec) {
    result.refusal = refusalStatus(ec);
    return result;
  }
  if (!splitTarget(r))
    result.refusal = 400;
  else
    result.complete = parser.is_header_done();
  return result;
}

asio::awaitable<std::string> Serve(std::shared_ptr<const resources::FileTree> files, bool stripPrefix,
                                   unsigned short port) {
  // A named local, not a temporary: g++ 12 destroys non-trivial temporaries inside a
  // co_await expression twice.
  ServiceOptions options{apiRoutes(), nullptr, {}};
  co_return co_await serveWith(std::move(files), stripPrefix, port, std::move(options));
}

}  // namespace web
