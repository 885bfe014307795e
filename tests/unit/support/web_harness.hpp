// The service running in-process on an ephemeral loopback port, for the shared test client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "resources/filetree.hpp"
#include "web/http.hpp"
#include "web/service.hpp"

namespace testsupport {

class TestServer {
 public:
  TestServer(std::shared_ptr<const resources::FileTree> files, bool stripPrefix, std::vector<web::Route> routes = {},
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

}  // namespace testsupport
