// A running service on an ephemeral loopback port, and a small blocking HTTP client.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/filetree.hpp"
#include "web/http.hpp"
#include "web/service.hpp"

namespace testsupport {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of the header (any letter case); "<absent>" when missing.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

class TestServer {
 public:
  TestServer(std::shared_ptr<const web::FileTree> files, bool stripPrefix, std::vector<web::Route> routes = {},
             web::ServiceLimits limits = {});
  ~TestServer();
  unsigned short port() const { return port_; }
  // Everything the request log wrote so far.
  std::string log() const;
  // Whether the log comes to hold a match of `pattern` (ECMAScript) within a second: lines are
  // written once the reply is out, so a client may see the reply first.
  bool logMatches(const std::string& pattern) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
};

// Sends `raw` as is and reads `count` replies (HEAD replies carry no body).
std::vector<HttpReply> exchange(unsigned short port, std::string_view raw, size_t count = 1,
                                bool head = false, bool v6 = false);
// A request with Host "localhost:PORT" unless `extra` holds a Host line or `host` is false.
HttpReply request(unsigned short port, std::string_view method, std::string_view target,
                  std::string_view extra = "", std::string_view body = "");

}  // namespace testsupport
