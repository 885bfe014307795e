// A small blocking HTTP/1.1 client for tests: one request per connection.
#pragma once

#include <map>
#include <string>

namespace testsupport {

struct HttpReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
};

// Sends `raw` as written (so tests control every byte) and reads until the peer closes.
HttpReply rawRequest(const std::string& raw, unsigned short port = 20731, const char* host = "127.0.0.1");
HttpReply get(const std::string& target, unsigned short port = 20731);

}  // namespace testsupport
