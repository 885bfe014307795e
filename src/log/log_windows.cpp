// The log of a program started without a console (from the Start menu): a file in its data
// folder, rotated by size so that it never grows without bound.
#include <windows.h>

#include <filesystem>
#include <string>

#include "log/log.hpp"
#include "utils/winapi.hpp"

namespace logging {

namespace {

struct RotatingFile {
  std::wstring path;
  unsigned long long maxBytes = 0;
  int keep = 0;
  HANDLE handle = INVALID_HANDLE_VALUE;
  unsigned long long size = 0;

  // Appending, and shared for everything: a second start writes its lines into the same file,
  // and renaming the file aside works while the other copy still has it open.
  bool open() {
    handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at{};
    size = GetFileSizeEx(handle, &at) ? static_cast<unsigned long long>(at.QuadPart) : 0;
    return true;
  }

  std::wstring numbered(int n) const { return path + L"." + std::to_wstring(n); }

  void rotate() {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    DeleteFileW(numbered(keep).c_str());
    for (int n = keep - 1; n >= 1; --n) MoveFileExW(numbered(n).c_str(), numbered(n + 1).c_str(), MOVEFILE_REPLACE_EXISTING);
    const bool moved = keep > 0 && MoveFileExW(path.c_str(), numbered(1).c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!open()) return;
    // Not moved aside (nothing kept, or held open by a program that does not share deleting):
    // started afresh instead, so the bound holds.
    if (!moved && size > 0) {
      CloseHandle(handle);
      handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        open();
      }
    }
  }

  void write(std::string_view line) {
    if (size > 0 && size + line.size() > maxBytes) rotate();
    if (handle == INVALID_HANDLE_VALUE && !open()) return;  // nowhere to say so
    DWORD wrote = 0;
    if (WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr)) size += wrote;
  }
};

RotatingFile gFile;

void toFile(std::string_view line) { gFile.write(line); }

}  // namespace

std::string setOutputFile(const std::wstring& path, unsigned long long maxBytes, int keep) {
  setSink(nullptr);
  if (gFile.handle != INVALID_HANDLE_VALUE) CloseHandle(gFile.handle);
  gFile = RotatingFile{path, maxBytes, keep};
  if (path.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (!gFile.open()) return "opening " + utils::narrow(path) + ": " + utils::windowsErrorText(GetLastError());
  setSink(toFile);
  return {};
}

}  // namespace logging
