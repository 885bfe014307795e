#include "web/mime.hpp"

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "utils/ascii.hpp"

namespace web {

const std::pair<std::string_view, std::string_view> builtinMimeTypesLower[11] = {
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpg", "image/jpeg"},
    {".js", "application/javascript"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".xml", "text/xml; charset=utf-8"},
};

namespace {

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = utils::foldASCII(c);
  return out;
}

bool isTokenChar(char c) {
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// The table behind typeByExtension, kept both as written and in lower case.
class Registry {
 public:
  Registry() {
    // Its own table comes first; the system's files add to it.
    static const std::pair<const char*, const char*> builtin[] = {
        {".avif", "image/avif"}, {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"}, {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"}, {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"}, {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"}, {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"}, {".png", "image/png"},
        {".svg", "image/svg+xml"}, {".wasm", "application/wasm"},
        {".webp", "image/webp"}, {".xml", "text/xml; charset=utf-8"},
    };
    for (const auto& [ext, type] : builtin) {
      exact_[ext] = type;
      lower_[ext] = type;
    }
    for (const char* globs : {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"})
      if (loadGlobs(globs)) return;
    for (const char* file : {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                             "/etc/httpd/conf/mime.types"})
      loadTypes(file);
  }

  std::string_view find(std::string_view ext) const {
    if (auto it = exact_.find(ext); it != exact_.end()) return it->second;
    char buf[16];
    std::string big;
    std::string_view lower;
    if (ext.size() <= sizeof buf) {
      for (size_t i = 0; i < ext.size(); ++i) buf[i] = utils::foldASCII(ext[i]);
      lower = std::string_view(buf, ext.size());
    } else {
      big = toLower(ext);
      lower = big;
    }
    if (auto it = lower_.find(lower); it != lower_.end()) return it->second;
    return {};
  }

 private:
  // Text types get an explicit charset; a malformed type is skipped.
  void set(const std::string& ext, std::string_view type) {
    const size_t slash = type.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return;
    std::string_view bare = type.substr(0, type.find(';'));
    while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
    for (char c : bare)
      if (c != '/' && !isTokenChar(c)) return;
    std::string value(type);
    if (type.substr(0, 5) == "text/" && type.find("charset=") == std::string_view::npos) {
      value = toLower(bare);
      value += "; charset=utf-8";
    }
    exact_[ext] = value;
    lower_[toLower(ext)] = value;
  }

  // Lines "weight:type:*.ext[:flags]", heaviest first; the first type seen for an extension
  // wins, and so does the built-in table.
  bool loadGlobs(const char* path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string_view> fields;
      std::string_view rest = line;
      for (;;) {
        const size_t c = rest.find(':');
        fields.push_back(rest.substr(0, c));
        if (c == std::string_view::npos) break;
        rest.remove_prefix(c + 1);
      }
      if (fields.size() < 3 || fields[0].empty() || fields[2].size() < 3) continue;
      if (fields[2][0] != '*' || fields[2][1] != '.') continue;
      const std::string ext(fields[2].substr(1));
      if (ext.find_first_of("?*[") != std::string::npos) continue;
      if (exact_.count(ext) != 0) continue;
      set(ext, fields[1]);
    }
    return true;
  }

  // Lines "type ext ext …", comments from "#".
  void loadTypes(const char* path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string_view> fields;
      std::string_view rest = line;
      for (;;) {
        const size_t b = rest.find_first_not_of(" \t\r\v\f");
        if (b == std::string_view::npos) break;
        rest.remove_prefix(b);
        const size_t e = rest.find_first_of(" \t\r\v\f");
        fields.push_back(rest.substr(0, e));
        if (e == std::string_view::npos) break;
        rest.remove_prefix(e);
      }
      if (fields.size() <= 1 || fields[0][0] == '#') continue;
      for (size_t i = 1; i < fields.size() && fields[i][0] != '#'; ++i)
        set("." + std::string(fields[i]), fields[0]);
    }
  }

  std::map<std::string, std::string, std::less<>> exact_;
  std::map<std::string, std::string, std::less<>> lower_;
};

const Registry& registry() {
  static const Registry r;
  return r;
}

}  // namespace

std::string_view typeByExtension(std::string_view ext) {
  if (ext.empty()) return {};
  return registry().find(ext);
}

std::string_view targetExtension(std::string_view target) {
  for (size_t i = target.size(); i > 0; --i) {
    const char c = target[i - 1];
    if (c == '/') break;
    if (c == '.') return target.substr(i - 1);
  }
  return {};
}

void forceMimeType(const Request& r, Reply& w) {
  const std::string_view ext = targetExtension(r.target);
  for (const auto& [key, type] : builtinMimeTypesLower) {
    if (key == ext) {
      w.setContentType(type);
      return;
    }
  }
  w.setContentType(typeByExtension(ext));
}

}  // namespace web
