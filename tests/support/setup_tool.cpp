/*
 * Builds a command line that the C runtime splits back into the same arguments, runs the tool
 * beside the test program and returns its exit code. Stdout goes through a pipe into the caller's
 * string, or to the NUL device when no string is given.
 */
#include "support/setup_tool.h"

namespace test {

namespace {

// One argument as the C runtime splits a command line: in quotes, a quote escaped, and the
// backslashes before a quote (and before the closing one) doubled.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need doubling. For
        // a\"b the count is 1, so three backslashes go before the quote, which the runtime reads
        // as one backslash and a literal quote. Before any other character they are written as
        // they were.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

}  // namespace

DWORD RunSetUpTool(const std::vector<std::wstring>& arguments, std::string* output) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self);
    program.resize(program.find_last_of(L"\\/") + 1);
    program += L"example_create_table.exe";
    std::wstring commandLine = Quoted(program);
    for (const std::wstring& argument : arguments) commandLine += L" " + Quoted(argument);

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // INVALID_HANDLE_VALUE marks an end that was not opened, and the closing code below tests for
    // it.
    HANDLE reader = INVALID_HANDLE_VALUE, writer = INVALID_HANDLE_VALUE;
    if (output) {
        if (!CreatePipe(&reader, &writer, &inherited, 0)) return 1000 + GetLastError();
        SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    } else {
        // Opened with the inheritable attributes, as the tool can use the handle only if it
        // inherits it.
        writer = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writer;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Taken before CloseHandle can replace the last error.
    const DWORD startError = GetLastError();
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);  // so the pipe ends with the tool
    // Read to the end before waiting, since a full pipe would keep the tool from exiting.
    if (output && started) {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(reader, chunk, sizeof(chunk), &got, nullptr) && got > 0) output->append(chunk, got);
    }
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    if (!started) return 1000 + startError;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 999;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace test
