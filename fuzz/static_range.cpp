// Static delivery (redirects, index pages, listings, ranges) over an in-memory tree and over
// a directory on disk. The input is a request head without the version:
// "METHOD TARGET\nName: value\n...".
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "check.hpp"
#include "support/memtree.hpp"
#include "web/disktree.hpp"
#include "web/mime.hpp"
#include "web/static.hpp"

namespace {

// Big enough that a reply many times its size stands out from multipart overhead.
constexpr size_t kScriptSize = 64 * 1024;

const std::string& script() {
  static const std::string s = [] {
    std::string t;
    while (t.size() < kScriptSize) t += "console.log('0123456789abcdef');\n";
    t.resize(kScriptSize);
    return t;
  }();
  return s;
}

constexpr std::string_view kIndex = "<!doctype html><title>t</title>\n";

std::filesystem::path diskRoot;

void removeDiskRoot() {
  std::error_code ec;
  std::filesystem::remove_all(diskRoot, ec);
}

// The same files as the in-memory tree, under resources/web of a fresh directory.
std::string makeDiskTree() {
  char tmpl[] = "/tmp/fuzz-static-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  diskRoot = tmpl;
  atexit(removeDiskRoot);
  const auto web = diskRoot / "resources" / "web";
  std::filesystem::create_directories(web / "assets");
  std::filesystem::create_directories(web / "odd" / "sub");
  std::ofstream(web / "index.html") << kIndex;
  std::ofstream(web / "assets" / "index-67c96f7f.js") << script();
  std::ofstream(web / "empty.txt");
  std::ofstream(web / "odd" / "a&b <c>.txt") << "x";
  return (web).string();
}

struct Trees {
  web::StaticFiles memory{std::make_shared<testsupport::MemTree>(std::map<std::string, std::string_view>{
                              {"resources/web/index.html", kIndex},
                              {"resources/web/assets/index-67c96f7f.js", script()},
                              {"resources/web/empty.txt", ""},
                              {"resources/web/odd/a&b <c>.txt", "x"},
                              {"resources/web/odd/sub/f", "x"},
                          }),
                          false};
  web::StaticFiles disk{web::diskTree(makeDiskTree()), true};
};

std::string_view nextLine(std::string_view& s) {
  const size_t nl = s.find('\n');
  std::string_view line = s.substr(0, nl);
  s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void serve(const web::StaticFiles& files, const web::Request& r) {
  web::Reply w;
  web::forceMimeType(r, w);
  files.serve(r, w);
  FUZZ_CHECK(w.answered);
  // Nothing a client can send is our server's fault.
  FUZZ_CHECK(w.status != 500);
  // Ranges must not turn a small request into a reply many times the file.
  FUZZ_CHECK(w.body.size() <= 2 * kScriptSize + 256 * 1024);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const Trees trees;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view line = nextLine(in);
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;

  web::Request r;
  r.method.assign(line.substr(0, sp));
  r.target.assign(line.substr(sp + 1));
  const std::string_view target = r.target;
  const size_t q = target.find('?');
  if (q != std::string_view::npos) r.rawQuery.assign(target.substr(q + 1));
  // The server answers a malformed escape itself.
  if (!web::percentDecode(target.substr(0, q), r.path, false)) return 0;
  while (!in.empty()) {
    line = nextLine(in);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    r.addHeader(line.substr(0, colon), value);
  }
  serve(trees.memory, r);
  serve(trees.disk, r);
  return 0;
}
