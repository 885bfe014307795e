// The raise request on Windows: a named pipe instead of the Unix socket, the same word.
#include "app/raise.hpp"

#include <windows.h>

#include "log/log.hpp"
#include "utils/winapi.hpp"

namespace fs = std::filesystem;

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// A caller never needs more than the word; anything longer is not a request.
constexpr DWORD MaxRequest = sizeof(RaiseWord) + 8;

// Waits for an overlapped call on `h` to finish, at most `limit`, or until `stop` is set.
// Answers whether it finished, with the bytes it moved in `moved`; cancels it otherwise.
bool finish(HANDLE h, OVERLAPPED& ov, HANDLE stop, DWORD limit, DWORD& moved) {
  const HANDLE events[] = {ov.hEvent, stop};
  if (WaitForMultipleObjects(2, events, FALSE, limit) != WAIT_OBJECT_0) {
    CancelIoEx(h, &ov);
    GetOverlappedResult(h, &ov, &moved, TRUE);
    return false;
  }
  return GetOverlappedResult(h, &ov, &moved, FALSE) != 0;
}

}  // namespace

fs::path raiseSocketPath(const std::string& lockPath) {
  std::wstring name = utils::widen(lockPath);
  for (auto& c : name)
    if (c == L'\\' || c == L'/' || c == L':') c = L'_';
  const auto dot = name.rfind(L'.');
  if (dot != std::wstring::npos && name.find(L'_', dot) == std::wstring::npos) name.resize(dot);
  return fs::path(L"\\\\.\\pipe\\" + name + L".raise");
}

bool isRaiseRequest(std::string_view received) { return received == RaiseWord; }

RaiseListener::RaiseListener(std::function<void()> onRaise, std::chrono::milliseconds readLimit)
    : onRaise_(std::move(onRaise)), readLimit_(readLimit) {}

RaiseListener::~RaiseListener() { close(); }

std::string RaiseListener::listen(const fs::path& socket) {
  // The first instance, or nothing: a pipe of that name made by anybody else is not ours.
  const HANDLE pipe = CreateNamedPipeW(
      socket.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, MaxRequest, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    const std::u8string s = socket.u8string();
    return "creating the pipe " + std::string(s.begin(), s.end()) + ": " + utils::windowsErrorText(GetLastError());
  }
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop) {
    CloseHandle(pipe);
    return "CreateEvent: " + utils::windowsErrorText(GetLastError());
  }
  socket_ = socket;
  pipe_ = pipe;
  stop_ = stop;
  thread_ = std::thread([this] { run(); });
  return {};
}

void RaiseListener::run() {
  const HANDLE pipe = static_cast<HANDLE>(pipe_), stop = static_cast<HANDLE>(stop_);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return;
  while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
    ResetEvent(ov.hEvent);
    DWORD moved = 0;
    if (!ConnectNamedPipe(pipe, &ov)) {
      const DWORD err = GetLastError();
      if (err == ERROR_IO_PENDING) {
        if (!finish(pipe, ov, stop, INFINITE, moved)) continue;  // stopped, or a failed connection
      } else if (err != ERROR_PIPE_CONNECTED && err != ERROR_NO_DATA) {
        // (ERROR_NO_DATA: the caller has written and hung up already; its bytes are still there.)
        logging::debugf("Waiting for a raise request failed: {}", utils::windowsErrorText(err));
        break;
      }
    }
    // The caller writes the word and hangs up; what does not come within the limit is not a request.
    std::string received;
    const auto end = Clock::now() + readLimit_;
    char buffer[MaxRequest + 1];
    while (received.size() <= MaxRequest) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      ResetEvent(ov.hEvent);
      if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) break;
      if (!finish(pipe, ov, stop, static_cast<DWORD>(left), moved) || moved == 0) break;
      received.append(buffer, moved);
    }
    DisconnectNamedPipe(pipe);
    if (isRaiseRequest(received)) {
      logging::debugf("A second start asks for the window");
      onRaise_();
    }
  }
  CloseHandle(ov.hEvent);
}

void RaiseListener::close() {
  if (stop_) SetEvent(static_cast<HANDLE>(stop_));
  if (thread_.joinable()) thread_.join();
  if (pipe_) CloseHandle(static_cast<HANDLE>(pipe_));
  if (stop_) CloseHandle(static_cast<HANDLE>(stop_));
  pipe_ = stop_ = nullptr;
}

bool askToRaise(const fs::path& socket, std::chrono::milliseconds limit) {
  // Only a process the user is working with may hand on the right to come forward; the running
  // copy sits in the background.
  AllowSetForegroundWindow(ASFW_ANY);
  const auto end = Clock::now() + limit;
  for (;;) {
    // Identification only: whoever serves the pipe cannot act as us.
    const HANDLE h = CreateFileW(socket.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD wrote = 0;
      const bool ok = WriteFile(h, RaiseWord, sizeof(RaiseWord) - 1, &wrote, nullptr) && wrote == sizeof(RaiseWord) - 1;
      CloseHandle(h);
      return ok;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (GetLastError() != ERROR_PIPE_BUSY || left <= 0) return false;
    WaitNamedPipeW(socket.c_str(), static_cast<DWORD>(left));
  }
}

}  // namespace app
