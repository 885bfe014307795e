// The raise request on Windows: a named pipe instead of the Unix socket, the same word.
#include "app/raise.hpp"

#include <windows.h>
#include <sddl.h>

#include <memory>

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

// The user a process runs as, as a SID string ("S-1-5-21-…"); empty when it cannot be read.
std::wstring userOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::wstring text;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size ? size : 1);
  LPWSTR sid = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// The full path of a process's program; empty when it cannot be read.
std::wstring imageOf(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

// Whether process `pid` is a copy of this program run by our user: the same executable (as
// the system names it) and the same user.
bool isOurCopy(DWORD pid) {
  const HANDLE other = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!other) return false;
  const std::wstring image = imageOf(other), user = userOf(other);
  CloseHandle(other);
  const std::wstring ownImage = imageOf(GetCurrentProcess()), ownUser = userOf(GetCurrentProcess());
  return !image.empty() && !user.empty() && user == ownUser &&
         CompareStringOrdinal(image.c_str(), -1, ownImage.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

fs::path raiseSocketPath(const std::string& lockPath) {
  // Pipe names are one namespace for the whole machine: the user's SID and the session keep
  // ours apart from every other user's and session's (a pipe of that name made first by
  // anybody else is refused by listen, and its server by askToRaise).
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring stem = fs::path(utils::widen(lockPath)).stem().wstring();
  return fs::path(L"\\\\.\\pipe\\" + stem + L"." + userOf(GetCurrentProcess()) + L"." + std::to_wstring(session) +
                  L".raise");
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
  const auto end = Clock::now() + limit;
  for (;;) {
    // Identification only: whoever serves the pipe cannot act as us.
    const HANDLE h = CreateFileW(socket.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // The word goes only to the running copy of this program, never to a process that took
      // the name first.
      ULONG server = 0;
      if (!GetNamedPipeServerProcessId(h, &server) || !isOurCopy(server)) {
        logging::debugf("The pipe {} is not served by a running copy of this program (process {})",
                        utils::narrow(socket.wstring()), server);
        CloseHandle(h);
        return false;
      }
      // Only the process the user works with (this one, just started) may let another bring a
      // window forward. It lets the running copy alone, which then brings its Edge window
      // forward (SetForegroundWindow on a window of another process is allowed to the process
      // so named); Edge itself never asks for the foreground.
      AllowSetForegroundWindow(server);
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
