// The desktop configuration endpoint: GET /get_config and POST /update_config over HTTP/1.1,
// readable by a page of another origin (the assistant's window) through CORS.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "sim.hpp"

namespace zsim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

using Request = http::request<http::string_body>;
using Reply = http::response<http::string_body>;

// Gives 0 to 15 for a hex digit in either case and -1 for anything else; urlDecode uses -1 to
// leave a malformed escape as it is.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: '+' becomes a space, and '%' followed by two hex digits becomes that one byte; a
// '%' without them is copied through. For example, "a%2Bb+c" decodes to "a+b c".
std::string urlDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The value of field `name` in URL-encoded form text ("a=1&b=2").
std::optional<std::string> formValue(std::string_view form, std::string_view name) {
  // Each pass takes the text up to the next '&' as one pair and compares its decoded name. The
  // first match wins, and a matching pair without '=' yields an empty value rather than none, so
  // "x=1&payload" gives "".
  while (!form.empty()) {
    const size_t amp = form.find('&');
    const std::string_view pair = form.substr(0, amp);
    const size_t eq = pair.find('=');
    if (urlDecode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : urlDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    form.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// The JSON shape of every answer to /update_config and of the error bodies: always "success", and
// "message" only when one is given.
Record answer(bool success, const std::string& message = {}) {
  Record r{{"success", success}};
  if (!message.empty()) r["message"] = message;
  return r;
}

// A missing payload is reported before the forced failure of httpFail, so that option only affects
// requests that carry a payload. Parse errors come back as success false with the parser's text,
// not as an HTTP error status.
Record updateConfig(const Request& req, Context& ctx, std::string& note) {
  // A body value wins over one in the query, as form values do.
  std::optional<std::string> payload = formValue(req.body(), "payload");
  if (!payload) {
    const std::string_view target = req.target();
    if (const size_t q = target.find('?'); q != std::string_view::npos)
      payload = formValue(target.substr(q + 1), "payload");
  }
  if (!payload) return answer(false, "缺少配置参数 payload");
  if (ctx.options.httpFail) return answer(false, *ctx.options.httpFail);
  Record record;
  try {
    record = Record::parse(*payload);
  } catch (const std::exception& e) {
    return answer(false, std::string("配置解析失败：") + e.what());
  }
  if (!record.is_object()) return answer(false, "配置解析失败：不是JSON对象");
  // Set before the store is written, so the section count appears in the log line even when saving
  // fails.
  note = fmt::format(" ({} sections stored)", record.size());
  if (auto err = ctx.store.setDesktop(record); !err.empty()) {
    say("zephal-sim: " + err);
    return answer(false, "保存配置失败：" + err);
  }
  return answer(true);
}

// Every reply starts at 200; the 404 and 405 paths change it, and httpStatus replaces only a
// status that is still 200, so those errors keep their own codes.
Reply handle(const Request& req, Context& ctx, std::string& note) {
  const Options& o = ctx.options;
  Reply res{http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  res.set(http::field::server, "zephal-sim");
  // CORS: the page of the assistant (http://localhost:20731) and any other may read us.
  const auto origin = req[http::field::origin];
  // The request's Origin is echoed when there is one and "*" is used otherwise; "Vary: Origin"
  // tells caches that this header differs from one origin to another.
  res.set(http::field::access_control_allow_origin, origin.empty() ? "*" : origin);
  res.set(http::field::vary, "Origin");
  // Preflights get 204 with no body for any path. The headers the page asks for are echoed back,
  // so any request header it wants to send is allowed.
  if (req.method() == http::verb::options) {
    res.result(http::status::no_content);
    res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    const auto asked = req[http::field::access_control_request_headers];
    res.set(http::field::access_control_allow_headers, asked.empty() ? "Content-Type" : asked);
    res.set(http::field::access_control_max_age, "600");
    if (req["Access-Control-Request-Private-Network"] == "true")
      res.set("Access-Control-Allow-Private-Network", "true");
    return res;
  }
  const std::string_view target = req.target();
  // The query is cut off for routing only; updateConfig still reads the payload from it.
  const std::string_view path = target.substr(0, target.find('?'));
  Record body;
  if (path == "/get_config" && req.method() == http::verb::get) {
    const Record& record = ctx.store.desktop();
    // With dataObject set, "data" is the record as a nested object; otherwise it is the record
    // serialized into a JSON string.
    body = Record{{"success", true}, {"data", o.dataObject ? record : Record(dumpRecord(record))}};
  } else if (path == "/update_config" && req.method() == http::verb::post) {
    body = updateConfig(req, ctx, note);
  } else if (path == "/get_config" || path == "/update_config") {
    res.result(http::status::method_not_allowed);
    res.set(http::field::allow, path == "/get_config" ? "GET, OPTIONS" : "POST, OPTIONS");
    body = answer(false, "method not allowed");
  } else {
    res.result(http::status::not_found);
    body = answer(false, "not found");
  }
  if (res.result() == http::status::ok && o.httpStatus != 200) res.result(static_cast<unsigned>(o.httpStatus));
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = dumpRecord(body);
  res.prepare_payload();
  return res;
}

// Serves one request after another on a connection. It stops when a read fails (including the
// two-minute limit set before each read), when a write fails, or when the reply is not keep-alive,
// and then shuts down only the sending side.
asio::awaitable<void> session(tcp::socket socket, Context& ctx) {
  const Options& o = ctx.options;
  beast::tcp_stream stream(std::move(socket));
  boost::system::error_code ec;
  const auto ep = stream.socket().remote_endpoint(ec);
  const std::string peer = ec ? "?" : fmt::format("{}:{}", ep.address().to_string(), ep.port());
  beast::flat_buffer buffer;
  asio::steady_timer timer(stream.get_executor());
  for (;;) {
    // A fresh parser for each request, but one buffer for the whole connection, so bytes of a
    // following request that arrived in the same read are kept. A body over 4 MiB fails the read
    // and ends the session.
    http::request_parser<http::string_body> parser;
    parser.body_limit(4 << 20);
    stream.expires_after(std::chrono::minutes(2));
    auto [readError, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (readError) break;
    const Request& req = parser.get();
    if (o.httpDelayMs > 0 && req.method() != http::verb::options) {
      timer.expires_after(std::chrono::milliseconds(o.httpDelayMs));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    std::string note;
    Reply res = handle(req, ctx, note);
    say(fmt::format("zephal-sim: http {} {} from {}: {}{}", std::string_view(req.method_string()),
                    std::string_view(req.target()), peer, res.result_int(), note));
    const bool keep = res.keep_alive();
    auto [writeError, m] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (writeError || !keep) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

// Accept errors are logged and retried after 100 ms instead of ending the loop. Each connection
// runs as its own detached coroutine, and all of them share ctx.
asio::awaitable<void> serveDesktop(tcp::acceptor acceptor, Context& ctx) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer backoff(ex);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      say("zephal-sim: http accept failed: " + ec.message());
      backoff.expires_after(std::chrono::milliseconds(100));
      co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    asio::co_spawn(ex, session(std::move(socket), ctx), asio::detached);
  }
}

}  // namespace zsim
