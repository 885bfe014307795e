/* hold-file PATH READY: keeps PATH open without letting anyone delete it, as Windows does with
 * the file of a running program, until ended, and makes the file READY once it holds PATH
 * (check-installer: setup and uninstaller meet the assistant still running). */
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
