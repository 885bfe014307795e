// The filters and the router between a parsed request and its reply.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "resources/filetree.hpp"
#include "web/http.hpp"
#include "web/static.hpp"

namespace web {

class Router {
 public:
  Router(std::shared_ptr<const resources::FileTree> files, bool stripPrefix, std::vector<Route> routes)
      : static_(std::move(files), stripPrefix), routes_(std::move(routes)) {}

  // Runs the Host check and the no-cache filter, then answers whatever needs no waiting
  // (refusals, 405, the static delivery). Returns the API route to run when one matches.
  // The crash guard and the request log sit around this, in the connection.
  const Route* dispatch(Request& r, Reply& w) const;

 private:
  StaticFiles static_;
  std::vector<Route> routes_;
};

// Host is localhost, 127.0.0.1 or [::1], any port; an HTTP/1.0 request may leave it out.
bool allowedHost(const Request& r);
bool isStandardMethod(std::string_view method);

// The reply headers that forbid caching, as one block of header lines.
std::string_view noCacheHeaderLines();

}  // namespace web
