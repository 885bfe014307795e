// A program that is not the assistant taking the name of its raise pipe first, for the raise
// tests (a tiny Windows program, built with MinGW beside the test programs):
//   pipe_holder.exe PIPE_NAME RESULT_FILE
// makes the pipe as its first instance, serves one caller, and writes whatever that caller
// sent into RESULT_FILE (nothing, if it sent nothing) before it exits.
#ifdef _WIN32
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const HANDLE pipe = CreateNamedPipeW(argv[1], PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 3;
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 4;
  std::string received;
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) received.append(buffer, n);
  const HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 5;
  WriteFile(out, received.data(), static_cast<DWORD>(received.size()), &n, nullptr);
  CloseHandle(out);
  CloseHandle(pipe);
  return 0;
}

#endif  // _WIN32
