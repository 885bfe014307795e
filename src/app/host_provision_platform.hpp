// What provisioning does differently per system (host_provision_posix.cpp,
// host_provision_windows.cpp); the rest is host_provision.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app::provisioning {

// MD5 digest of `bytes` in standard Base64 (24 characters, trailing = signs included).
std::string md5Base64(std::string_view bytes);

// Creates or truncates `path` (a new file gets `mode` where the system has modes) and writes
// `content`. The error text, or "".
std::string writeFile(const std::filesystem::path& path, const std::string& content, unsigned mode);

// Creates the directory `path` (mode 0755 where the system has modes). The error text, or "".
std::string makeDirectory(const std::filesystem::path& path);

// A path as UTF-8 text for messages (on Windows std::filesystem would use the C locale).
inline std::string pathText(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace app::provisioning
