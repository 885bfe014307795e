// The tests' HTTP/1.1 client: the bytes of the request as the test wrote them, the replies parsed.
// Each call has a connection of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// The port the assistant serves on.
inline constexpr unsigned short kAssistantPort = 20731;

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;

  // First value of the header (any letter case); "<absent>" when missing.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// Sends `raw` as is to host:port and reads `count` replies (HEAD replies carry no body). A reply
// that closes the connection is complete once the peer has closed it, so what the peer does
// after answering (its request log line) is done by then. Throws when the connection fails or
// ends early, a reply is malformed, or the replies take longer than a minute.
std::vector<HttpReply> exchange(unsigned short port, std::string_view raw, std::size_t count = 1,
                                bool head = false, std::string_view host = "127.0.0.1");
// A request with Host "localhost:PORT" unless `extra` holds a Host line, and a Content-Length
// when there is a body.
HttpReply request(unsigned short port, std::string_view method, std::string_view target,
                  std::string_view extra = "", std::string_view body = "");
// A GET whose reply closes the connection.
HttpReply get(std::string_view target, unsigned short port = kAssistantPort);

// Sends `raw`, half-closes, and reads until the peer closes (or resets) the connection; false
// when it has not within `limit`. The replies are not looked at, so any bytes will do.
bool closesAfter(unsigned short port, std::string_view raw, std::chrono::milliseconds limit);

}  // namespace testsupport
