// Form values of a request: url-encoded and multipart bodies, and the query. The input is
// "Content-Type\nname\nbody".
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "web/http.hpp"
#include "web/multipart.hpp"

namespace {

std::string_view nextLine(std::string_view& s) {
  const size_t nl = s.find('\n');
  const std::string_view line = s.substr(0, nl);
  s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view contentType = nextLine(in);
  const std::string_view name = nextLine(in);
  const std::string_view body = in;

  std::string value;
  if (web::multipartValue(body, contentType, name, value)) FUZZ_CHECK(value.size() <= body.size());

  web::Request r;
  r.method = "POST";
  r.addHeader("Content-Type", contentType);
  r.body.assign(body);
  r.rawQuery.assign(body);
  FUZZ_CHECK(r.formValue(name).size() <= body.size());
  return 0;
}
