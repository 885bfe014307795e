#include "app/window_edge.hpp"

#include <windows.h>

#include <cstdlib>

#include "utils/winapi.hpp"

namespace fs = std::filesystem;

namespace app::edge {

namespace {

constexpr wchar_t AppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The key's default value, environment references expanded; empty when it has none.
std::wstring appPath(HKEY root) {
  DWORD type = 0, size = 0;
  if (RegGetValueW(root, AppPathsKey, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, nullptr,
                   &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t))
    return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, AppPathsKey, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                   value.data(), &size) != ERROR_SUCCESS)
    return {};
  value.resize(wcsnlen(value.c_str(), value.size()));
  // Some installers write the path in quotes.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  if (type == REG_EXPAND_SZ) {
    const DWORD n = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    std::wstring expanded(n, L'\0');
    if (n && ExpandEnvironmentStringsW(value.c_str(), expanded.data(), n) == n) {
      expanded.resize(n - 1);
      value = expanded;
    }
  }
  return value;
}

std::wstring environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

bool isFile(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // before the closing quote
  line += L'"';
}

}  // namespace

fs::path find() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    if (fs::path p = appPath(root); isFile(p)) return p;
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles"}) {
    const std::wstring dir = environment(var);
    if (dir.empty()) continue;
    if (fs::path p = fs::path(dir) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe"; isFile(p)) return p;
  }
  return {};
}

Position centred() {
  RECT area{0, 0, 0, 0};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return {};
  const auto middle = [](long from, long to, int size) {
    const long at = from + (to - from - size) / 2;
    return static_cast<int>(at < from ? from : at);
  };
  return {middle(area.left, area.right, Width), middle(area.top, area.bottom, Height)};
}

std::vector<std::string> arguments(const std::string& url, const fs::path& profile, bool debug, Position at) {
  const std::u8string dir = profile.u8string();
  std::vector<std::string> args{
      "--app=" + url,
      "--user-data-dir=" + std::string(dir.begin(), dir.end()),
      "--window-size=" + std::to_string(Width) + "," + std::to_string(Height),
      "--window-position=" + std::to_string(at.x) + "," + std::to_string(at.y),
      // A new profile opens on our page: no first-run or welcome pages, no question whether
      // Edge should be the default browser.
      "--no-first-run",
      "--no-default-browser-check",
      // Closing the window ends the browser of our profile, whatever "continue running in the
      // background" says; the job then holds nothing that outlives the window.
      "--disable-background-mode",
  };
  if (debug) args.push_back("--auto-open-devtools-for-tabs");
  return args;
}

std::wstring commandLine(const fs::path& exe, const std::vector<std::string>& args) {
  std::wstring line;
  appendQuoted(line, exe.native());
  for (const auto& a : args) {
    line += L' ';
    appendQuoted(line, utils::widen(a));
  }
  return line;
}

struct Browser::Impl {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  DWORD pid = 0;
};

Browser::Browser() : impl_(std::make_unique<Impl>()) {}

Browser::~Browser() {
  // Closing the last handle of the job ends every process in it.
  if (impl_->job) CloseHandle(impl_->job);
  if (impl_->process) CloseHandle(impl_->process);
}

std::string Browser::start(const fs::path& exe, const std::vector<std::string>& args) {
  auto failed = [](const char* what) { return std::string(what) + ": " + utils::windowsErrorText(GetLastError()); };
  impl_->job = CreateJobObjectW(nullptr, nullptr);
  if (!impl_->job) return failed("creating a job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(impl_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return failed("setting up the job object");

  std::wstring line = commandLine(exe, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, nullptr, &si, &pi))
    return failed("CreateProcess");
  if (!AssignProcessToJobObject(impl_->job, pi.hProcess)) {
    std::string e = failed("putting the browser into its job object");
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return e;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  impl_->process = pi.hProcess;
  impl_->pid = pi.dwProcessId;
  return {};
}

long Browser::wait(void* stopped) {
  const HANDLE handles[] = {impl_->process, static_cast<HANDLE>(stopped)};
  const DWORD n = stopped ? 2 : 1;
  if (WaitForMultipleObjects(n, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
    TerminateJobObject(impl_->job, 0);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(impl_->process, &code);
  return static_cast<long>(code);
}

unsigned long Browser::processId() const { return impl_->pid; }

namespace {

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == s->pid && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) {
    s->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool raiseWindowOf(unsigned long pid) {
  Search s{static_cast<DWORD>(pid), nullptr};
  EnumWindows(visit, reinterpret_cast<LPARAM>(&s));
  if (!s.found) return false;
  if (IsIconic(s.found)) ShowWindow(s.found, SW_RESTORE);
  SetForegroundWindow(s.found);
  return true;
}

}  // namespace app::edge
