// A terminal for a GUI program under wine (a tiny Windows console program, built with MinGW):
//   console_host.exe PROGRAM [ARGS...]
// makes a console of its own and starts PROGRAM as a terminal's shell would with its output
// redirected: on that console, with this program's standard handles; waits for it and exits
// with its status. Ctrl+C here (wine turns SIGINT into it) is pressed on the
// console, so that every program attached to it gets it, as on Windows: under wine a GUI
// program hears nothing of a SIGINT sent to it. (The console wine gives a program started
// from Linux cannot pass Ctrl+C on; one made by AllocConsole can.)
#ifdef _WIN32
#include <windows.h>

#include <string>

namespace {

LONG pressed = 0;

BOOL WINAPI onCtrl(DWORD event) {
  // The event goes to every process on the console, this one included: once is enough.
  if (event == CTRL_C_EVENT && InterlockedExchange(&pressed, 1) == 0) GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  return TRUE;
}

void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (wchar_t c : arg) {
    if (c == L'"') line += L'\\';
    line += c;
  }
  line += L'"';
}

HANDLE inheritable(DWORD which) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), GetCurrentProcess(), &copy, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int first = 1;
  if (argc <= first) return 2;
  std::wstring line;
  for (int i = first; i < argc; ++i) {
    if (i > first) line += L' ';
    appendQuoted(line, argv[i]);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inheritable(STD_INPUT_HANDLE);
  si.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  si.hStdError = inheritable(STD_ERROR_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return 126;
  SetConsoleCtrlHandler(onCtrl, TRUE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 127;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}

#endif  // _WIN32
