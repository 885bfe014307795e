// Whatever a local process can send to the service: the bytes are read as one request head by
// the service's parser, then go to a running service over loopback (head, body, pipelined
// requests), which must answer or close in time.
#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http_client.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const unsigned short port = startServer();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  web::Request r;
  const web::HeadResult head = web::parseRequestHead(bytes, r);
  FUZZ_CHECK(head.used <= bytes.size());
  FUZZ_CHECK(!(head.complete && head.refusal != 0));
  if (head.complete) FUZZ_CHECK(!r.method.empty() && r.headerCount <= r.headers.size());

  FUZZ_CHECK(testsupport::closesAfter(port, bytes, kDeadline));
  return 0;
}
