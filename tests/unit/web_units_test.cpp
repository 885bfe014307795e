// Pure pieces of the service: extensions and content types, the request log's
// duration and line forms, header removal, form bodies, reading a request head.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "web/mime.hpp"
#include "web/multipart.hpp"
#include "web/reqhead.hpp"
#include "web/reqlog.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ForcedTypes, ExtensionOfTheRawTarget) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/index.js", ".js"}, {"/a/x.css?v=1", ".css?v=1"}, {"/a.b/c", ""},  {"/a/", ""},
      {"/", ""},              {"/a/b?x=a.b", ".b"},         {"/a/b.", "."}, {"/.hidden", ".hidden"}};
  for (const auto& [target, ext] : cases) EXPECT_EQ(web::targetExtension(target), ext) << target;
}

TEST(ForcedTypes, TableIsExactAndTheRegistryIgnoresCase) {
  web::Request r;
  web::Reply w;
  const std::pair<const char*, const char*> table[] = {
      {"/x.js", "application/javascript"}, {"/x.xml", "text/xml; charset=utf-8"}, {"/x.htm", "text/html; charset=utf-8"},
      {"/x.PNG", "image/png"},             {"/x.Css", "text/css; charset=utf-8"},  {"/x", ""},
      {"/x.no-such-type", ""},             {"/x.json", "application/json"}};
  for (const auto& [target, type] : table) {
    r.target = target;
    w.clear();
    web::forceMimeType(r, w);
    EXPECT_TRUE(w.hasContentType);
    EXPECT_EQ(w.contentType, type) << target;
  }
  // Text types of the system registry carry the charset.
  const std::string_view txt = web::typeByExtension(".TXT");
  EXPECT_EQ(txt, "text/plain; charset=utf-8");
  EXPECT_EQ(web::typeByExtension(""), "");
}

TEST(RequestLog, DurationForm) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1000ns, "1µs"},
      {123456ns, "123.456µs"},
      {1500000ns, "1.5ms"},
      {1000000ns, "1ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {62500ms, "1m2.5s"},
      {60s, "1m0s"},
      {2h, "2h0m0s"},
      {3723s + 1ns, "1h2m3.000000001s"},
      {-1500ns, "-1.5µs"}};
  for (const auto& [d, text] : cases) {
    std::string out;
    web::appendDuration(out, d);
    EXPECT_EQ(out, text);
  }
}

TEST(RequestLog, LineForms) {
  web::Request r;
  r.method = "GET";
  r.target = "/resources/web/?x=1";
  r.version = 11;
  r.peer = "127.0.0.1:50312";
  r.addHeader("Host", "localhost:20731");
  std::string plain;
  web::appendRequestLine(plain, r, 200, 1234, 1500us, false);
  EXPECT_EQ(plain, "\"GET http://localhost:20731/resources/web/?x=1 HTTP/1.1\" from 127.0.0.1:50312 - 200 1234B in 1.5ms\n");

  struct Case {
    unsigned status;
    std::chrono::nanoseconds elapsed;
    const char* statusColour;
    const char* timeColour;
  };
  for (const Case& c : {Case{0, 1ms, "34;1", "32"}, Case{204, 499ms, "32;1", "32"}, Case{301, 500ms, "36;1", "33"},
                        Case{404, 4999ms, "33;1", "33"}, Case{500, 5s, "31;1", "31"}}) {
    std::string line;
    web::appendRequestLine(line, r, c.status, 0, c.elapsed, true);
    std::string status = fmt::format("{:03}", c.status);
    std::string elapsed;
    web::appendDuration(elapsed, c.elapsed);
    EXPECT_EQ(line, fmt::format("\x1b[36m\"\x1b[0m\x1b[35;1mGET \x1b[0m\x1b[36mhttp://localhost:20731/resources/web/?x=1 "
                                "HTTP/1.1\" \x1b[0mfrom 127.0.0.1:50312 - \x1b[{}m{}\x1b[0m\x1b[34;1m 0B\x1b[0m in "
                                "\x1b[{}m{}\x1b[0m\n",
                                c.statusColour, status, c.timeColour, elapsed));
  }
}

TEST(Request, RemovingHeadersKeepsTheOthersInOrder) {
  web::Request r;
  for (const char* name : {"A", "if-none-match", "B", "If-None-Match", "C", "IF-NONE-MATCH"}) r.addHeader(name, name);
  r.removeHeader("If-None-Match");
  ASSERT_EQ(r.headerCount, 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.headers[i].name, std::string(1, static_cast<char>('A' + i)));
  EXPECT_FALSE(r.hasHeader("if-none-match"));
  r.addHeader("D", "d");
  EXPECT_EQ(r.header("d"), "d");
  EXPECT_EQ(r.header("A"), "A");
}

TEST(Multipart, ValuesAndBoundaries) {
  const auto body = [](const std::string& b) {
    return "preamble\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nF\r\n--" + b +
           "\r\nContent-Disposition: form-data; name=\"payload\"\r\n\r\n{\"a\":\r\n1}\r\n--" + b + "--\r\n";
  };
  struct Case {
    std::string boundary;
    bool found;
  };
  for (const Case& c : {Case{"XyZ", true}, Case{std::string(70, '-'), true}, Case{std::string(69, 'b') + "\"", true},
                        Case{std::string(71, 'b'), false}}) {
    SCOPED_TRACE(c.boundary.size());
    std::string quoted;
    for (char ch : c.boundary) quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    std::string value;
    EXPECT_EQ(web::multipartValue(body(c.boundary), "multipart/form-data; boundary=\"" + quoted + "\"", "payload", value),
              c.found);
    if (c.found) {
      EXPECT_EQ(value, "{\"a\":\r\n1}");
    }
  }
  // A boundary of a megabyte against a body that almost matches it everywhere: refused at
  // once (searching would compare some 10^12 bytes).
  const std::string boundary(1 << 20, '-');
  const std::string run = std::string(boundary.size(), '-') + "x";
  const std::string hostile = run + run;
  std::string value;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(web::multipartValue(hostile, "multipart/form-data; boundary=" + boundary, "payload", value));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(RequestHead, AsTheServiceReadsIt) {
  struct Case {
    std::string bytes;
    bool complete;
    unsigned refusal;
  };
  const std::string get = "GET /a%20b?q=1 HTTP/1.1\r\nHost: localhost\r\n";
  for (const Case& c : {Case{get + "\r\nbody", true, 0}, Case{get, false, 0}, Case{"GET /%zz HTTP/1.1\r\n\r\n", false, 400},
                        Case{"GET / HTTP/1.1\r\nBad Header\r\n\r\n", false, 400},
                        Case{get + "Content-Length: 10485761\r\n\r\n", false, 413},
                        Case{get + "X: " + std::string(web::maxHeadBytes, 'x') + "\r\n\r\n", false, 431}}) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    web::Request r;
    const web::HeadResult result = web::parseRequestHead(c.bytes, r);
    EXPECT_EQ(result.complete, c.complete);
    EXPECT_EQ(result.refusal, c.refusal);
  }
  web::Request r;
  const std::string bytes = get + "\r\nbody";
  const web::HeadResult result = web::parseRequestHead(bytes, r);
  EXPECT_EQ(result.used, bytes.size() - 4);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/a b");
  EXPECT_EQ(r.rawQuery, "q=1");
  EXPECT_EQ(r.header("host"), "localhost");
}

}  // namespace
