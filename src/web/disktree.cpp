#include "web/disktree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>

#include "utils/winapi.hpp"
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace web {

namespace {

#ifdef _WIN32
// The C runtime's calls by UTF-16 name, in binary mode: errors stay errno values, so the tree
// tells them as on Linux. Windows has no symbolic links to stat around here, and no dirent.
using Stat = struct _stat64;
int statName(const std::string& full, Stat& st) { return ::_wstat64(utils::widen(full).c_str(), &st); }
int openRead(const std::string& full) {
  return ::_wopen(utils::widen(full).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int statOpen(int fd, Stat& st) { return ::_fstat64(fd, &st); }
long long readSome(int fd, char* to, size_t n) {
  return ::_read(fd, to, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
}
int closeFile(int fd) { return ::_close(fd); }
bool isDir(const Stat& st) { return (st.st_mode & _S_IFMT) == _S_IFDIR; }
bool isRegular(const Stat& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
std::chrono::nanoseconds modified(const Stat& st) { return std::chrono::seconds(st.st_mtime); }
#else
using Stat = struct stat;
int statName(const std::string& full, Stat& st) { return ::stat(full.c_str(), &st); }
int openRead(const std::string& full) { return ::open(full.c_str(), O_RDONLY | O_CLOEXEC); }
int statOpen(int fd, Stat& st) { return ::fstat(fd, &st); }
long long readSome(int fd, char* to, size_t n) { return ::read(fd, to, n); }
int closeFile(int fd) { return ::close(fd); }
bool isDir(const Stat& st) { return S_ISDIR(st.st_mode); }
bool isRegular(const Stat& st) { return S_ISREG(st.st_mode); }
std::chrono::nanoseconds modified(const Stat& st) {
  return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}
#endif

std::error_code lastError() {
  // A missing directory on the way means a missing file.
  if (errno == ENOTDIR) return std::make_error_code(std::errc::no_such_file_or_directory);
  return {errno, std::generic_category()};
}

class DiskTree final : public resources::FileTree {
 public:
  explicit DiskTree(std::string root) : root_(std::move(root)) {}

  std::optional<resources::FileNode> stat(std::string_view name, std::error_code& ec) const override {
    std::string full;
    if (!resolve(name, full, ec)) return std::nullopt;
    Stat st{};
    if (statName(full, st) != 0) {
      ec = lastError();
      return std::nullopt;
    }
    ec.clear();
    return nodeOf(st);
  }

  std::vector<resources::DirEntry> list(std::string_view name, std::error_code& ec) const override {
    std::vector<resources::DirEntry> out;
    std::string full;
    if (!resolve(name, full, ec)) return out;
#ifdef _WIN32
    Stat st{};
    if (statName(full, st) != 0) {
      ec = lastError();
      return out;
    }
    if (!isDir(st)) {
      ec = std::make_error_code(std::errc::not_a_directory);
      return out;
    }
    _wfinddata64_t found{};
    const intptr_t search = ::_wfindfirst64(utils::widen(full + "/*").c_str(), &found);
    ec.clear();
    if (search == -1) return out;  // an empty folder
    do {
      const std::string entry = utils::narrow(found.name);
      if (entry == "." || entry == "..") continue;
      out.push_back({entry, (found.attrib & _A_SUBDIR) != 0});
    } while (::_wfindnext64(search, &found) == 0);
    ::_findclose(search);
    return out;
  }
#else
    DIR* dir = ::opendir(full.c_str());
    if (dir == nullptr) {
      ec = lastError();
      return out;
    }
    ec.clear();
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      out.push_back({std::string(entry), isDir});
    }
    ::closedir(dir);
    return out;
  }
#endif

  std::optional<std::string_view> content(std::string_view name, std::string& holder,
                                          std::error_code& ec) const override {
    std::string full;
    if (!resolve(name, full, ec)) return std::nullopt;
    const int fd = openRead(full);
    if (fd < 0) {
      ec = lastError();
      return std::nullopt;
    }
    Stat st{};
    if (statOpen(fd, st) != 0 || isDir(st)) {
      ec = isDir(st) ? std::make_error_code(std::errc::is_a_directory) : lastError();
      closeFile(fd);
      return std::nullopt;
    }
    return readOpen(fd, st, holder, ec);
  }

  // One open for the node and the bytes. Whatever goes wrong on the way is left to stat()
  // and content(), which tell it as they always have.
  std::optional<resources::FileNode> statContent(std::string_view name, bool withContent, std::string& holder,
                                                 std::optional<std::string_view>& content,
                                                 std::error_code& ec) const override {
    content.reset();
    std::string full;
    if (!withContent || !resolve(name, full, ec)) return stat(name, ec);
    const int fd = openRead(full);
    if (fd < 0) return stat(name, ec);
    Stat st{};
    if (statOpen(fd, st) != 0) {
      closeFile(fd);
      return stat(name, ec);
    }
    if (!isDir(st)) {
      content = readOpen(fd, st, holder, ec);
      if (!content) return stat(name, ec);
    } else {
      closeFile(fd);
    }
    ec.clear();
    return nodeOf(st);
  }

 private:
  // Names are slash-separated and stay below the root: no "..", no leading slash.
  bool resolve(std::string_view name, std::string& full, std::error_code& ec) const {
    full = root_;
    if (name == ".") return true;
    if (name.empty() || name.front() == '/') {
      ec = std::make_error_code(std::errc::invalid_argument);
      return false;
    }
    // No file on disk has a NUL in its name (a decoded "%00" in the path).
    if (name.find('\0') != std::string_view::npos) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return false;
    }
    std::string_view rest = name;
    while (true) {
      const size_t slash = rest.find('/');
      const std::string_view element = rest.substr(0, slash);
      if (element.empty() || element == "." || element == "..") {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    full += '/';
    full += name;
    return true;
  }

  // Reads an open file to its end and closes it. A read that reaches the size fstat told and
  // comes back short of the byte asked for beyond it has met the end, so a file that keeps
  // its size takes one read.
  static std::optional<std::string_view> readOpen(int fd, const Stat& st, std::string& holder,
                                                  std::error_code& ec) {
    holder.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
      if (got == holder.size()) holder.resize(holder.size() + 4096);  // the file grew
      const long long n = readSome(fd, holder.data() + got, holder.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ec = lastError();
        closeFile(fd);
        return std::nullopt;
      }
      got += static_cast<size_t>(n);
      if (n == 0 || (isRegular(st) && got >= static_cast<size_t>(st.st_size) && got < holder.size())) break;
    }
    closeFile(fd);
    holder.resize(got);
    ec.clear();
    return std::string_view(holder);
  }

  static resources::FileNode nodeOf(const Stat& st) {
    resources::FileNode node;
    node.dir = isDir(st);
    node.size = node.dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    node.modTime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(modified(st)));
    return node;
  }

  std::string root_;
};

}  // namespace

std::shared_ptr<const resources::FileTree> diskTree(std::string root) {
  return std::make_shared<const DiskTree>(std::move(root));
}

}  // namespace web
