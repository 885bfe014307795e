/* A stand-in for netsh.exe in check-installer's wine prefix (wine's own netsh does nothing):
 * appends each command line to C:\netsh.log (UTF-8) and keeps one firewall rule as the file
 * C:\netsh-rule: "add rule" makes it, "delete rule" removes it, "show rule" succeeds only
 * while it exists, as netsh's exit status does. "add rule" takes only what netsh's own takes
 * (its keys, each once, and the values of those with a fixed set), so a misspelt keyword or
 * value fails here as it would on Windows. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

/* Whether each comma-separated item of value is one of words (NULL-ended), or, when
 * addresses is set, made of the characters of IPv4/IPv6 addresses, ranges and subnets. */
static int items_in(const wchar_t *value, const wchar_t *const *words, int addresses)
{
    if (!*value) return 0;
    for (const wchar_t *item = value;;) {
        const wchar_t *end = wcschr(item, L',');
        size_t n = end ? (size_t)(end - item) : wcslen(item);
        int known = 0;
        for (const wchar_t *const *w = words; *w && !known; ++w)
            known = wcslen(*w) == n && _wcsnicmp(item, *w, n) == 0;
        if (!known && addresses && n > 0 && wcsspn(item, L"0123456789abcdefABCDEF.:/-") >= n) known = 1;
        if (!known) return 0;
        if (!end) return 1;
        item = end + 1;
    }
}

static int valid_add_rule(int argc, wchar_t **argv)
{
    static const wchar_t *const dir[] = {L"in", L"out", NULL};
    static const wchar_t *const action[] = {L"allow", L"block", L"bypass", NULL};
    static const wchar_t *const yes_no[] = {L"yes", L"no", NULL};
    static const wchar_t *const profile[] = {L"public", L"private", L"domain", L"any", NULL};
    static const wchar_t *const address[] = {L"any", L"localsubnet", L"dns", L"dhcp", L"wins",
                                             L"defaultgateway", NULL};
    static const wchar_t *const protocol[] = {L"tcp", L"udp", L"icmpv4", L"icmpv6", L"any", NULL};
    static const wchar_t *const interfacetype[] = {L"wireless", L"lan", L"ras", L"any", NULL};
    static const wchar_t *const edge[] = {L"yes", L"deferapp", L"deferuser", L"no", NULL};
    static const struct {
        const wchar_t *key;
        const wchar_t *const *values; /* NULL: any text */
        int addresses;
    } keys[] = {
        {L"name", NULL, 0}, {L"dir", dir, 0}, {L"action", action, 0}, {L"program", NULL, 0},
        {L"service", NULL, 0}, {L"description", NULL, 0}, {L"enable", yes_no, 0},
        {L"profile", profile, 0}, {L"localip", address, 1}, {L"remoteip", address, 1},
        {L"localport", NULL, 0}, {L"remoteport", NULL, 0}, {L"protocol", protocol, 0},
        {L"interfacetype", interfacetype, 0}, {L"rmtcomputergrp", NULL, 0},
        {L"rmtusrgrp", NULL, 0}, {L"edge", edge, 0}, {L"security", NULL, 0},
    };
    enum { KEYS = sizeof keys / sizeof *keys };
    int seen[KEYS] = {0};
    for (int i = 0; i < argc; ++i) {
        const wchar_t *eq = wcschr(argv[i], L'=');
        if (!eq) return 0;
        size_t n = (size_t)(eq - argv[i]);
        int k = 0;
        while (k < KEYS && !(wcslen(keys[k].key) == n && _wcsnicmp(argv[i], keys[k].key, n) == 0)) ++k;
        if (k == KEYS || seen[k]++) return 0;
        const wchar_t *value = eq + 1;
        /* a protocol may also be given by its number */
        if (keys[k].values == protocol && *value && wcsspn(value, L"0123456789") == wcslen(value)) continue;
        if (keys[k].values && !items_in(value, keys[k].values, keys[k].addresses)) return 0;
    }
    return seen[0] && seen[1] && seen[2]; /* name, dir and action are required */
}

int wmain(int argc, wchar_t **argv)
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
        if (argc < 5 || !valid_add_rule(argc - 5, argv + 5)) {
            fputs("A specified value is not valid.\n", stdout);
            return 1;
        }
        FILE *f = _wfopen(rule, L"wb");
        if (!f) return 2;
        fclose(f);
        return 0;
    }
    if (wcsstr(line, L"firewall delete rule")) return DeleteFileW(rule) ? 0 : 1;
    if (wcsstr(line, L"firewall show rule")) return GetFileAttributesW(rule) != INVALID_FILE_ATTRIBUTES ? 0 : 1;
    return 1;
}
