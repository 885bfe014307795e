#include "web/export.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <random>

#include "utils/winapi.hpp"
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "utils/ascii.hpp"
#include "utils/fileio.hpp"
#include "utils/jsonparse.hpp"
#include "utils/syserror.hpp"
#include "utils/utf8.hpp"
#include "web/origin.hpp"
#include "web/response.hpp"

namespace web {

namespace asio = boost::asio;

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';

// The C runtime's calls by UTF-16 name, so that errors stay errno values as on Linux.
int createFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(utils::widen(folder)), ec);
  if (!ec) return 0;
  return ec.value() == ERROR_ACCESS_DENIED ? EACCES : ec.value() == ERROR_PATH_NOT_FOUND ? ENOENT : EIO;
}

// A new file of a random name in `folder`, opened for writing in binary mode; -1 and errno.
int createTemp(const std::string& folder, std::string& temp) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder + kSeparator + ".export-";
    for (int i = 0; i < 6; ++i) temp += letters[random() % (sizeof letters - 1)];
    const int fd = ::_wopen(utils::widen(temp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int writeTemp(int fd, std::string_view content) {
  int err = utils::writeAll(fd, content);
  if (err == 0 && ::_commit(fd) != 0) err = errno;
  if (::_close(fd) != 0 && err == 0) err = errno;
  return err;
}

void removeFile(const std::string& path) { ::_wunlink(utils::widen(path).c_str()); }

// Windows' rename never replaces an existing name: EEXIST then.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::_wrename(utils::widen(from).c_str(), utils::widen(to).c_str()) == 0) return 0;
  return errno;
}
#else
constexpr char kSeparator = '/';

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

// The value of an `XDG_DOWNLOAD_DIR="…"` line, with $HOME put in; empty when the line is
// another or not of the form the file's writer uses ("$HOME/…" or an absolute path).
std::string downloadDirLine(std::string_view line, const std::string& home) {
  auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
  if (!line.starts_with(key)) return {};
  line.remove_prefix(key.size());
  skipBlanks();
  if (line.empty() || line.front() != '=') return {};
  line.remove_prefix(1);
  skipBlanks();
  if (line.empty() || line.front() != '"') return {};
  line.remove_prefix(1);
  std::string value;
  for (;;) {
    if (line.empty()) return {};
    const char c = line.front();
    line.remove_prefix(1);
    if (c == '"') break;
    if (c == '\\' && !line.empty()) {
      value += line.front();
      line.remove_prefix(1);
    } else {
      value += c;
    }
  }
  if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) return home + value.substr(5);
  if (value.starts_with('/')) return value;
  return {};
}

int createFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return ec ? ec.value() : 0;
}

int createTemp(const std::string& folder, std::string& temp) {
  temp = folder + "/.export-XXXXXX";
  return ::mkostemp(temp.data(), O_CLOEXEC);
}

int writeTemp(int fd, std::string_view content) {
  int err = ::fchmod(fd, 0644) != 0 ? errno : 0;
  if (err == 0) err = utils::writeAll(fd, content);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }
#endif

bool controlOrInvalid(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    const size_t n = utils::validRuneLength(name, i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

std::string failure(const std::string& path, int err) { return "保存文件失败：" + path + ": " + utils::errnoText(err); }

// "a.csv" as the n-th choice: "a.csv", "a (2).csv", "a (3).csv" …
std::string numbered(const std::string& name, int n) {
  if (n == 1) return name;
  const size_t dot = name.rfind('.');
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

#ifndef _WIN32
// Gives `from` the name `to` unless `to` exists: 0 or the errno.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails the same way on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}
#endif

constexpr int kMaxNumbered = 1000;

}  // namespace

#ifdef _WIN32
// The user's Downloads folder as Explorer shows it (it may have been moved), else the one in
// the profile folder.
std::string downloadFolder() {
  PWSTR path = nullptr;
  std::string found;
  if (::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) found = utils::narrow(path);
  ::CoTaskMemFree(path);
  if (!found.empty()) return found;
  const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
  return (profile ? utils::narrow(profile) : std::string("C:")) + "\\Downloads";
}
#else
std::string downloadFolder() {
  const std::string home = homeFolder();
  std::string config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/') config = c;
  else config = home + "/.config";
  std::string found;
  std::ifstream in(config + "/user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    // As the shell that reads the file would: the last assignment wins.
    if (std::string dir = downloadDirLine(line, home); !dir.empty()) found = std::move(dir);
  }
  return found.empty() ? home + "/Downloads" : found;
}
#endif

std::string exportNameProblem(std::string_view name) {
  if (name.empty()) return "文件名不能为空";
  if (name.size() > kMaxExportNameBytes)
    return "文件名过长（最多 " + std::to_string(kMaxExportNameBytes) + " 字节）";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.front() == '.' || controlOrInvalid(name))
    return "文件名无效：不能含有 / 或 \\ 和控制字符，也不能以 . 开头";
  if (name.size() < 4 || !utils::iequals(name.substr(name.size() - 4), ".csv")) return "文件名须以 .csv 结尾";
  return {};
}

SavedExport saveExport(const std::string& folder, const std::string& name, std::string_view content) {
  if (const int err = createFolder(folder); err != 0) return {{}, failure(folder, err)};
  // Written under a hidden name first, so that nobody sees the file half written.
  std::string temp;
  const int fd = createTemp(folder, temp);
  if (fd < 0) return {{}, failure(folder, errno)};
  int err = writeTemp(fd, content);
  if (err != 0) {
    removeFile(temp);
    return {{}, failure(folder + kSeparator + name, err)};
  }
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const std::string path = folder + kSeparator + numbered(name, n);
    err = renameNoReplace(temp, path);
    if (err == 0) return {path, {}};
    if (err != EEXIST) break;
  }
  removeFile(temp);
  return {{}, failure(folder + kSeparator + name, err)};
}

asio::awaitable<void> exportFile(const Request& r, Reply& w) {
  if (refusedForeignOrigin(r, w)) co_return;
  std::string name, content;
  std::string_view type = r.header("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  if (utils::iequals(type, "application/json")) {
    std::vector<utils::JsonMember> members;
    if (utils::scanObjectMembers(r.body, members) != utils::JsonScan::Object) {
      writeJSON(w, r, Response{false, "解析请求失败：需要一个 JSON 对象", nullptr});
      co_return;
    }
    for (auto& m : members) {
      if (m.kind != utils::JsonKind::String) continue;
      if (m.name == "name") name = std::move(m.text);
      else if (m.name == "content") content = std::move(m.text);
    }
  } else {
    name = r.formValue("name");
    content = r.formValue("content");
  }
  if (std::string problem = exportNameProblem(name); !problem.empty()) {
    writeJSON(w, r, Response{false, problem, nullptr});
    co_return;
  }
  if (content.empty()) {
    writeJSON(w, r, Response{false, "导出内容不能为空", nullptr});
    co_return;
  }
  if (content.size() > kMaxExportBytes) {
    writeJSON(w, r, Response{false, "导出内容过大（最多 " + std::to_string(kMaxExportBytes >> 20) + " MiB）", nullptr});
    co_return;
  }
  const SavedExport saved = saveExport(downloadFolder(), name, content);
  if (!saved.error.empty()) {
    writeJSON(w, r, Response{false, saved.error, nullptr});
    co_return;
  }
  writeJSON(w, r, Response{true, "", nlohmann::json{{"path", saved.path}}});
}

}  // namespace web
