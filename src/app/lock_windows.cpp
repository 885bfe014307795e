#include "app/lock.hpp"

#include <windows.h>

#include <filesystem>

#include "utils/winapi.hpp"

namespace app {

std::string tempDir() {
  // GetTempPathW answers at most MAX_PATH + 1 characters and a trailing backslash.
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::wstring dir(buf, n);
  // Keep the backslash of a drive's root ("C:\"): without it the name means the drive's
  // current folder.
  if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return utils::narrow(dir);
}

// The name goes through UTF-16 on its way into the path: a std::string would be read in
// the C library's code page, not as UTF-8.
InstanceLock::InstanceLock(std::string name)
    : path_(utils::narrow(
          (std::filesystem::path(utils::widen(tempDir())) / utils::widen(name + ".lock")).lexically_normal().wstring())) {}

InstanceLock::~InstanceLock() {
  if (handle_) CloseHandle(handle_);
}

InstanceLock::TakeResult InstanceLock::take(std::string& error) {
  // Shared for reading, writing and deleting: a second copy must get as far as the lock
  // itself to learn that it is held, and the first one deletes the file while the second
  // may still have it open. The handle is not inherited by child processes (the window).
  const HANDLE h = CreateFileW(utils::widen(path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "open " + path_ + ": " + utils::windowsErrorText(GetLastError());
    return TakeResult::OpenFailed;
  }
  // The whole file, however long it grows, without waiting.
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION) return TakeResult::HeldElsewhere;
    error = "lock " + path_ + ": " + utils::windowsErrorText(err);
    return TakeResult::OpenFailed;
  }
  handle_ = h;
  return TakeResult::Taken;
}

std::string InstanceLock::release() {
  if (!handle_) return {};
  OVERLAPPED at{};
  if (!UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &at))
    return "failed to unlock the lock file: " + utils::windowsErrorText(GetLastError());
  const HANDLE h = handle_;
  handle_ = nullptr;
  if (!CloseHandle(h))
    return "failed to close the lock file: close " + path_ + ": " + utils::windowsErrorText(GetLastError());
  if (!DeleteFileW(utils::widen(path_).c_str()))
    return "failed to remove the lock file: remove " + path_ + ": " + utils::windowsErrorText(GetLastError());
  return {};
}

}  // namespace app
