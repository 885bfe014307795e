// Provisioning's Windows parts: MD5 through BCrypt and Base64 through CryptBinaryToStringA
// (no OpenSSL here), files and folders through the W calls, archives through the small ZIP
// reader (no libarchive here).
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>

#include "app/host_provision.hpp"
#include "app/host_provision_platform.hpp"
#include "app/host_provision_zip.hpp"
#include "utils/winapi.hpp"

namespace fs = std::filesystem;

namespace app {

namespace provisioning {

std::string md5Base64(std::string_view bytes) {
  // The provider is opened once and kept for the process's life.
  static const BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) >= 0 ? h : nullptr;
  }();
  unsigned char digest[16] = {};
  // A failed digest leaves it zero, which only makes the next start restore again.
  if (md5)
    BCryptHash(md5, nullptr, 0,
             reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()), digest,
             sizeof digest);
  char encoded[32] = {};
  DWORD length = sizeof encoded;
  if (!CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, encoded, &length))
    return {};
  return std::string(encoded, length);
}

std::string writeFile(const fs::path& path, const std::string& content, unsigned) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "open " + pathText(path) + ": " + utils::windowsErrorText(GetLastError());
  std::size_t done = 0;
  while (done < content.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    if (!WriteFile(h, content.data() + done, chunk, &wrote, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(h);
      return "write " + pathText(path) + ": " + utils::windowsErrorText(err);
    }
    done += wrote;
  }
  if (!CloseHandle(h)) return "close " + pathText(path) + ": " + utils::windowsErrorText(GetLastError());
  return {};
}

std::string makeDirectory(const fs::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr))
    return "creating directory " + pathText(path) + ": " + utils::windowsErrorText(GetLastError());
  return {};
}

}  // namespace provisioning

std::string unpackZip(const fs::path& archive, const fs::path& target, bool stripTop) {
  return zip::unpack(archive, target, stripTop);
}

}  // namespace app
