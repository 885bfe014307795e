#include "web/origin.hpp"

#include <string_view>

namespace web {

namespace {

bool ownOrigin(std::string_view origin) {
  for (std::string_view own : {"http://localhost:20731", "http://127.0.0.1:20731", "http://[::1]:20731"})
    if (origin == own) return true;
  return false;
}

void forbidden(Reply& w) {
  w.setContentType("text/plain; charset=utf-8");
  w.answer(403, "403 Forbidden\n");
}

}  // namespace

bool refusedForeignOrigin(const Request& r, Reply& w) {
  if (!r.hasHeader("Origin") || ownOrigin(r.header("Origin"))) return false;
  forbidden(w);
  return true;
}

bool refusedCrossSite(const Request& r, Reply& w) {
  if (!r.hasHeader("Sec-Fetch-Site")) return false;
  const std::string_view site = r.header("Sec-Fetch-Site");
  if (site == "same-origin" || site == "none") return false;
  forbidden(w);
  return true;
}

}  // namespace web
