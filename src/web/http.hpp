// One request and its reply as the filters, the routes and the static delivery see them.
// Kept free of Beast so that handlers compile quickly; a connection reuses both objects for
// every request it carries, so their buffers are allocated once, except buffers that one
// unusually large request made big: those are given back when the next one starts, so an
// idle connection holds no more than an ordinary request needs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// A buffer whose capacity grew beyond this is freed rather than kept for the next request.
inline constexpr size_t keptBufferCapacity = 64 * 1024;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;       // as received, e.g. "GET"
  std::string target;       // as received: path and query, not decoded
  std::string path;         // the target's path, percent-decoded
  std::string rawQuery;     // after "?", not decoded
  unsigned version = 11;    // 10 or 11
  std::string body;
  std::string peer;         // "127.0.0.1:50312", "[::1]:50312"
  std::chrono::steady_clock::time_point arrival;

  // Header lines in arrival order; `headerCount` of them are in use (the rest keep their
  // buffers for the next request).
  std::vector<Header> headers;
  size_t headerCount = 0;

  // The first value of the named header (any letter case), empty when absent.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // Removes every line of that name, keeping the others in order; linear in the lines.
  void removeHeader(std::string_view name);
  // The first value of a query parameter, decoded.
  std::string queryValue(std::string_view name) const;
  // Like a form's value: the url-encoded body of a POST, PUT or PATCH first, then the query.
  std::string formValue(std::string_view name) const;

  void clear();
  void addHeader(std::string_view name, std::string_view value);
};

struct Reply {
  unsigned status = 200;
  // Content-Type: absent, or present with a value that may be empty.
  bool hasContentType = false;
  std::string contentType;
  // Other header lines, already formatted ("Name: value\r\n").
  std::string headerLines;
  // What is sent: `body` views static storage, `ownBody` or `holder`.
  std::string_view body;
  std::string ownBody;
  std::string holder;
  // The Content-Length to announce when the body was not read (HEAD); -1: body.size().
  std::int64_t declaredLength = -1;
  // When set, `body` also lies in this open file at this offset, and is sent from there.
  int bodyFd = -1;
  std::uint64_t bodyFileOffset = 0;
  // True once something answered; a route that leaves it false gets an empty 200.
  bool answered = false;

  void setContentType(std::string_view value) {
    hasContentType = true;
    contentType.assign(value);
  }
  void addHeader(std::string_view name, std::string_view value);
  // Answers with a copy of `text` as body.
  void answer(unsigned code, std::string_view text);
  void clear();
};

// Bodies from this size on are sent from a file when they lie in one; smaller ones go out
// in the same write as the head.
inline constexpr size_t sendFromFileMinBytes = 16 * 1024;

// A route's handler: may co_await network work; answers through the JSON reply writer.
using Handler = std::function<boost::asio::awaitable<void>(const Request&, Reply&)>;

struct Route {
  std::string method;
  std::string path;
  Handler handler;
};

// Decodes %XX escapes; `plusAsSpace` for query and form values. False on a malformed escape.
bool percentDecode(std::string_view in, std::string& out, bool plusAsSpace);

// A plain-text error reply: body `text` and a newline.
void httpError(Reply& w, std::string_view text, unsigned code);
void notFound(Reply& w);

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::string httpDate(std::chrono::system_clock::time_point t);

}  // namespace web
