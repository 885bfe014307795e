/* A stand-in for netsh.exe in check-installer's wine prefix (wine's own netsh does nothing):
 * appends each command line to C:\netsh.log (UTF-8) and keeps one firewall rule as the file
 * C:\netsh-rule: "add rule" makes it, "delete rule" removes it, "show rule" succeeds only
 * while it exists, as netsh's exit status does. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain(void)
{
    const wchar_t *line = GetCommandLineW();
    /* The arguments: past the program's (possibly quoted) name. */
    int quoted = 0;
    for (; *line && (quoted || *line != L' '); ++line)
        if (*line == L'"') quoted = !quoted;
    while (*line == L' ') ++line;

    char utf8[8192];
    int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
    FILE *log = fopen("C:\\netsh.log", "ab");
    if (!log || n <= 0) return 2;
    fprintf(log, "%s\n", utf8);
    fclose(log);

    const wchar_t *rule = L"C:\\netsh-rule";
    if (wcsstr(line, L"firewall add rule")) {
        FILE *f = _wfopen(rule, L"wb");
        if (!f) return 2;
        fclose(f);
        return 0;
    }
    if (wcsstr(line, L"firewall delete rule")) return DeleteFileW(rule) ? 0 : 1;
    if (wcsstr(line, L"firewall show rule")) return GetFileAttributesW(rule) != INVALID_FILE_ATTRIBUTES ? 0 : 1;
    return 1;
}
