// Whatever a local process can send to the service: the bytes are read as one request head by
// the service's parser, then go to a running service over loopback (head, body, pipelined
// requests), which must answer or close in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "support/memtree.hpp"
#include "support/web_harness.hpp"
#include "web/reqhead.hpp"
#include "web/reqlog.hpp"

namespace {

// Longer than anything the service needs for an input within -max_len; shorter than the
// replay's own limit, so a stall is reported here.
constexpr auto kDeadline = std::chrono::seconds(8);

testsupport::TestServer* server = nullptr;

void stopServer() {
  delete server;
  server = nullptr;
}

unsigned short startServer() {
  static const std::string script(4096, 'x');
  server = new testsupport::TestServer(
      std::make_shared<testsupport::MemTree>(std::map<std::string, std::string_view>{
          {"resources/web/index.html", "<!doctype html>\n"},
          {"resources/web/assets/index-67c96f7f.js", script},
          {"resources/web/odd/a&b <c>.txt", "x"},
      }),
      false);
  // Millions of requests: their log lines would only fill the disk.
  web::setRequestLogOutput(open("/dev/null", O_WRONLY | O_CLOEXEC), false);
  atexit(stopServer);
  return server->port();
}

// Sends everything, half-closes, and reads until the service closes; false on a stall.
bool exchange(unsigned short port, std::string_view out) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  size_t sent = 0;
  bool writing = true;
  if (out.empty()) {
    shutdown(fd, SHUT_WR);
    writing = false;
  }
  char buf[65536];
  bool ok = false;
  // Reading while writing: the service may answer pipelined requests before it has read all.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) writing = false;  // closed on us: an answer may be waiting
      if (sent == out.size()) {
        shutdown(fd, SHUT_WR);
        writing = false;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        ok = true;
        break;
      }
    }
  }
  close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const unsigned short port = startServer();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  web::Request r;
  const web::HeadResult head = web::parseRequestHead(bytes, r);
  FUZZ_CHECK(head.used <= bytes.size());
  FUZZ_CHECK(!(head.complete && head.refusal != 0));
  if (head.complete) FUZZ_CHECK(!r.method.empty() && r.headerCount <= r.headers.size());

  FUZZ_CHECK(exchange(port, bytes));
  return 0;
}
