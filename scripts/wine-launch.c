/* The Windows half of scripts/wine-run.sh: runs the program named by its own
 * command line (everything after its first argument, passed on unchanged)
 * with the same standard handles, waits for it, and ends with its exit code.
 *
 * Under Wine the exit status of the Unix process is the low byte of the
 * Windows exit code, so an access violation (0xC0000005) and a program that
 * returned 5 look alike, and a program that never started (a DLL not found,
 * 0xC0000135) looks like one that returned 53. This program sees the whole
 * code and writes it, for wine-run.sh to explain, to the file named by
 * TIBER_WINE_REPORT (a Unix path, reached through drive Z:):
 *   "started"               once it runs (so Wine itself started)
 *   "not-run <error>"       CreateProcess failed, with GetLastError()
 *   "exit <code>"           the program ended; the code in hex
 * It writes nothing on standard output or standard error, which are the
 * program's.
 *
 * Built by wine-run.sh with the MinGW C compiler (-municode) on first use; C and the
 * Windows API only, so it needs nothing that a test program may lack. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static HANDLE report = INVALID_HANDLE_VALUE;

static void Report(const char* text) {
    DWORD written = 0;
    if (report != INVALID_HANDLE_VALUE) WriteFile(report, text, (DWORD)lstrlenA(text), &written, NULL);
}

static void ReportNumber(const char* word, DWORD value) {
    static const char digits[] = "0123456789abcdef";
    char line[32];
    int at = 0;
    int shift;
    while (*word != 0) line[at++] = *word++;
    line[at++] = ' ';
    line[at++] = '0';
    line[at++] = 'x';
    for (shift = 28; shift >= 0; shift -= 4) line[at++] = digits[(value >> shift) & 15];
    line[at++] = '\n';
    line[at] = 0;
    Report(line);
}

/* The Unix path in TIBER_WINE_REPORT as a path on drive Z:, which a Wine
 * prefix maps to the Unix root. */
static void OpenReport(void) {
    WCHAR unixPath[4096];
    WCHAR path[4100];
    DWORD length = GetEnvironmentVariableW(L"TIBER_WINE_REPORT", unixPath, 4096);
    DWORD i;
    if (length == 0 || length >= 4096 || unixPath[0] != L'/') return;
    path[0] = L'Z';
    path[1] = L':';
    for (i = 0; i <= length; ++i) path[i + 2] = unixPath[i] == L'/' ? L'\\' : unixPath[i];
    report = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

/* The command line after its first argument, split as the C runtime splits
 * it: a quoted first argument ends at the next quote, an unquoted one at the
 * first blank or tab. */
static WCHAR* AfterFirstArgument(WCHAR* line) {
    if (*line == L'"') {
        ++line;
        while (*line != 0 && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line != 0 && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

int wmain(void) {
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    DWORD code = 0;
    WCHAR* command = AfterFirstArgument(GetCommandLineW());

    OpenReport();
    Report("started\n");
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        ReportNumber("not-run", GetLastError());
        ExitProcess(126);
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &code)) code = 0xFFFFFFFFu;
    ReportNumber("exit", code);
    if (report != INVALID_HANDLE_VALUE) CloseHandle(report);
    ExitProcess(code);
    return 0;
}
