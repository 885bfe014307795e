// Writes the two resource stores compiled into zephal-assistant:
//   the embedded file tree `assets`  (front-end files, stored as they are), and
//   the resource table `_bindata`     (each file one deterministic gzip member).
//
//   resgen <manifest> <outdir>
//
// Manifest lines (blank lines and lines starting with # are skipped):
//   epoch <seconds>                 default modification time of table entries
//   assets <prefix>=<dir>           every file and folder under <dir>, named <prefix>/...
//   file <name>=<path>[@<seconds>]  one table entry
//   dir <prefix>=<dir>[@<seconds>]  one table entry per file under <dir>, named <prefix>/...
//   object elf|coff                 object format the assembler file is for (default elf;
//                                   coff for Windows: no symbol visibility, PE section flags)
//
// Output: <outdir>/resources_data.s (the bytes, by .incbin), <outdir>/resources_table.cpp
// (names, sizes, times, accessors) and <outdir>/gz/ (the compressed members). Outputs are
// rewritten only when their content changes, and a member is compressed again only when
// its source changed, so an unchanged front end costs neither compile nor compression time.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gzip.hpp"

namespace fs = std::filesystem;

namespace {

struct TableEntry {
  std::string name;
  fs::path source;
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
  fs::path member;  // the gzip member under <outdir>/gz
};

struct TreeEntry {
  std::string name;
  bool dir = false;
  fs::path source;
};

struct Manifest {
  std::int64_t epoch = 0;
  bool coff = false;
  std::vector<TreeEntry> tree;
  std::vector<TableEntry> table;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Resource names: "/"-separated, no empty, "." or ".." part, no backslash (the accessors
// read backslashes as separators).
void checkName(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos) fail("bad resource name: " + name);
  std::stringstream parts(name);
  std::string part;
  size_t count = 0;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") fail("bad resource name: " + name);
    ++count;
  }
  if (name.back() == '/' || count == 0) fail("bad resource name: " + name);
}

std::pair<std::string, std::string> splitAssign(const std::string& text, const std::string& line) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) fail("expected name=path: " + line);
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// "path@1672386267" -> (path, time); a path without a numeric suffix keeps the default.
std::pair<std::string, std::int64_t> splitTime(const std::string& text, std::int64_t fallback) {
  const auto at = text.rfind('@');
  if (at == std::string::npos || at + 1 == text.size()) return {text, fallback};
  const std::string digits = text.substr(at + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return {text, fallback};
  return {text.substr(0, at), std::stoll(digits)};
}

// Files and folders under `root`, sorted by their "/"-joined relative names.
std::vector<std::pair<std::string, bool>> walk(const fs::path& root) {
  if (!fs::is_directory(root)) fail("not a directory: " + root.string());
  std::vector<std::pair<std::string, bool>> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) found.emplace_back(rel, true);
    else if (e.is_regular_file()) found.emplace_back(rel, false);
    else fail("neither file nor folder: " + e.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

Manifest readManifest(const fs::path& path) {
  std::ifstream in(path);
  if (!in) fail("cannot open " + path.string());
  Manifest m;
  bool haveEpoch = false;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  // The epoch may come anywhere; read it first so entries can use it.
  for (const auto& line : lines)
    if (line.rfind("epoch ", 0) == 0) {
      m.epoch = std::stoll(line.substr(6));
      haveEpoch = true;
    }
  if (!haveEpoch) fail("manifest has no epoch line");

  for (const auto& line : lines) {
    const auto space = line.find(' ');
    const std::string kind = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (kind == "epoch") continue;
    if (kind == "object") {
      if (rest != "elf" && rest != "coff") fail("unknown object format: " + line);
      m.coff = rest == "coff";
      continue;
    }
    auto [name, target] = splitAssign(rest, line);
    checkName(name);
    if (kind == "assets") {
      // The prefix's own folders belong to the tree too.
      for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        m.tree.push_back({name.substr(0, slash), true, {}});
      m.tree.push_back({name, true, {}});
      for (const auto& [rel, isDir] : walk(target))
        m.tree.push_back({name + "/" + rel, isDir, isDir ? fs::path() : fs::path(target) / rel});
    } else if (kind == "file") {
      auto [source, mtime] = splitTime(target, m.epoch);
      m.table.push_back({name, source, mtime, 0, {}});
    } else if (kind == "dir") {
      auto [source, mtime] = splitTime(target, m.epoch);
      for (const auto& [rel, isDir] : walk(source))
        if (!isDir) m.table.push_back({name + "/" + rel, fs::path(source) / rel, mtime, 0, {}});
    } else {
      fail("unknown manifest line: " + line);
    }
  }

  // A name can be a file or a folder of the resource tree, never both, and only once.
  std::set<std::string> files, dirs;
  for (const auto& e : m.table) {
    if (!files.insert(e.name).second) fail("duplicate resource name: " + e.name);
    for (size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1))
      dirs.insert(e.name.substr(0, slash));
  }
  for (const auto& d : dirs)
    if (files.count(d)) fail("resource name is both a file and a folder: " + d);
  std::sort(m.table.begin(), m.table.end(), [](auto& a, auto& b) { return a.name < b.name; });

  std::map<std::string, bool> treeNames;
  for (const auto& e : m.tree) {
    auto [it, inserted] = treeNames.emplace(e.name, e.dir);
    if (!inserted && !(it->second && e.dir)) fail("duplicate tree name: " + e.name);
  }
  std::vector<TreeEntry> unique;
  for (const auto& [name, isDir] : treeNames)
    for (const auto& e : m.tree)
      if (e.name == name) {
        unique.push_back(e);
        break;
      }
  m.tree = std::move(unique);
  return m;
}

bool writeIfChanged(const fs::path& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (in && std::string(std::istreambuf_iterator<char>(in), {}) == content) return false;
  in.close();
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
  return true;
}

// Compresses one entry unless its member is up to date with the source (size and time).
void makeMember(TableEntry& e, const fs::path& gzDir) {
  struct stat st {};
  if (::stat(e.source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    fail("missing resource file: " + e.source.string());
  e.size = static_cast<std::uint64_t>(st.st_size);
  e.member = gzDir / (e.name + ".gz");
  // Level 9 where it is cheap; the large runtime archive gets 6, which is several times
  // faster for nearly the same size.
  const int level = e.size < (16u << 20) ? 9 : 6;
  std::ostringstream key;
  key << "v1 " << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' '
      << level << ' ' << fs::absolute(e.source).string() << '\n';
  const fs::path keyPath = e.member.string() + ".key";
  std::ifstream oldKey(keyPath);
  if (oldKey && fs::exists(e.member) &&
      std::string(std::istreambuf_iterator<char>(oldKey), {}) == key.str())
    return;
  fs::create_directories(e.member.parent_path());
  const fs::path tmp = e.member.string() + ".tmp";
  resgen::gzipFile(e.source, tmp, level);
  fs::rename(tmp, e.member);
  writeIfChanged(keyPath, key.str());
}

// Members of names no longer in the table (old hashed front-end names) go away.
void pruneMembers(const fs::path& gzDir, const std::vector<TableEntry>& table) {
  if (!fs::exists(gzDir)) return;
  std::set<fs::path> keep;
  for (const auto& e : table) {
    keep.insert(e.member);
    keep.insert(e.member.string() + ".key");
  }
  std::vector<fs::path> stale;
  for (const auto& f : fs::recursive_directory_iterator(gzDir))
    if (!f.is_directory() && !keep.count(f.path())) stale.push_back(f.path());
  for (const auto& p : stale) fs::remove(p);
}

std::string asmString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string cppString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// resources/web/index.html -> resourcesWebIndexHtml
std::string functionName(const std::string& name, std::set<std::string>& taken) {
  std::string out;
  bool upper = false;
  for (unsigned char c : name) {
    if (!std::isalnum(c)) {
      upper = !out.empty();
      continue;
    }
    out += static_cast<char>(upper ? std::toupper(c) : (out.empty() ? std::tolower(c) : c));
    upper = false;
  }
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "res" + out;
  std::string unique = out;
  for (int n = 2; !taken.insert(unique).second; ++n) unique = out + std::to_string(n);
  return unique;
}

void emitSymbol(std::ostringstream& s, const std::string& sym, const fs::path& file, bool coff) {
  const auto bytes = fs::file_size(file);
  // PE has no symbol visibility: an executable exports nothing it is not told to.
  const auto global = [&](const std::string& name) {
    s << "\t.globl " << name << "\n";
    if (!coff) s << "\t.hidden " << name << "\n";
  };
  global(sym);
  s << sym << ":\n"
    << "\t# size " << bytes << " crc32 " << std::hex << resgen::crc32File(file) << std::dec << "\n"
    << "\t.incbin " << asmString(fs::absolute(file).string()) << "\n";
  global(sym + "_end");
  s << sym << "_end:\n";
}

void emit(const Manifest& m, const fs::path& outDir, const std::string& manifestName) {
  std::ostringstream s;
  s << "# Generated by resgen from " << manifestName << "; do not edit.\n"
    << "# The checksums make this text change whenever included bytes change.\n"
    << (m.coff ? "\t.section .rdata$zephal_resources,\"dr\"\n" : "\t.section .rodata.zephal_resources,\"a\"\n");
  std::ostringstream c;
  c << "// Generated by resgen from " << manifestName << "; do not edit.\n"
    << "#include \"resources/embedded.hpp\"\n\n"
    << "extern \"C\" {\n";
  size_t fileIndex = 0;
  for (const auto& e : m.tree)
    if (!e.dir) {
      const std::string sym = "zephal_asset_" + std::to_string(fileIndex++);
      emitSymbol(s, sym, e.source, m.coff);
      c << "extern const char " << sym << "[], " << sym << "_end[];\n";
    }
  for (size_t i = 0; i < m.table.size(); ++i) {
    const std::string sym = "zephal_bindata_" + std::to_string(i);
    emitSymbol(s, sym, m.table[i].member, m.coff);
    c << "extern const char " << sym << "[], " << sym << "_end[];\n";
  }
  if (!m.coff) s << "\t.section .note.GNU-stack,\"\",%progbits\n";
  c << "}\n\nnamespace resources {\n\n";

  // The embedded file tree.
  c << "namespace {\nconst embeddedEntry assetsTable[] = {\n";
  fileIndex = 0;
  for (const auto& e : m.tree) {
    if (e.dir) {
      c << "    {" << cppString(e.name) << ", true, nullptr, nullptr},\n";
    } else {
      const std::string sym = "zephal_asset_" + std::to_string(fileIndex++);
      c << "    {" << cppString(e.name) << ", false, " << sym << ", " << sym << "_end},\n";
    }
  }
  if (m.tree.empty()) c << "    {\"\", true, nullptr, nullptr},\n";
  c << "};\n}  // namespace\n"
    << "const std::span<const embeddedEntry> assetsEntries(assetsTable, " << m.tree.size() << ");\n\n";

  // One accessor per resource, then the table and its tree.
  std::set<std::string> taken;
  std::vector<std::string> names;
  c << "namespace {\n";
  for (size_t i = 0; i < m.table.size(); ++i) {
    const auto& e = m.table[i];
    const std::string sym = "zephal_bindata_" + std::to_string(i);
    names.push_back(functionName(e.name, taken));
    c << "Result<asset> " << names.back() << "() {\n"
      << "  return bindataAsset({" << sym << ", " << sym << "_end}, " << cppString(e.name) << ", "
      << e.size << ", " << e.mtime << ");\n}\n";
  }
  c << "}  // namespace\n\n"
    << "const std::map<std::string, AssetFn, std::less<>> _bindata = {\n";
  for (size_t i = 0; i < m.table.size(); ++i)
    c << "    {" << cppString(m.table[i].name) << ", " << names[i] << "},\n";
  c << "};\n\nconst bintree _bintree = makeBintree(_bindata);\n\n}  // namespace resources\n";

  writeIfChanged(outDir / "resources_data.s", s.str());
  writeIfChanged(outDir / "resources_table.cpp", c.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: resgen <manifest> <outdir>\n";
    return 2;
  }
  try {
    const fs::path outDir = argv[2];
    fs::create_directories(outDir);
    Manifest m = readManifest(argv[1]);
    const fs::path gzDir = outDir / "gz";
    for (auto& e : m.table) makeMember(e, gzDir);
    pruneMembers(gzDir, m.table);
    emit(m, outDir, fs::path(argv[1]).filename().string());
  } catch (const std::exception& e) {
    std::cerr << "resgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
