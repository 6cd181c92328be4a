/*
 * Starts the tool from the test program's own directory with its stdout on a pipe, reads the pipe
 * to its end, then waits for the process and takes its exit code. A failure to start is returned
 * in the same field as an exit code, offset by 1000.
 */
#include "support/set_up_tool.h"

namespace test {

SetUpToolRun RunSetUpTool(const std::vector<std::wstring>& arguments) {
    SetUpToolRun run;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self);
    // Keeps the last separator: C:\b\t.exe becomes C:\b\.
    program.resize(program.find_last_of(L"\\/") + 1);
    program += L"example_create_table.exe";
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) commandLine += L" \"" + argument + L"\"";

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inherited, 0)) {
        // Error 5, for example, is reported as 1005.
        run.exitCode = 1000 + GetLastError();
        return run;
    }
    // Only the writing end is for the tool, so the reading end is taken out of inheritance.
    SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writing;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Saved at once, since the CloseHandle calls below may change the last error.
    const DWORD startError = GetLastError();
    CloseHandle(writing);  // the pipe ends when the tool's copy closes
    if (!started) {
        CloseHandle(reading);
        run.exitCode = 1000 + startError;
        return run;
    }
    char buffer[4096];
    // The pipe is drained before the wait: a tool that filled it would block on writing and never
    // exit.
    DWORD got = 0;
    while (ReadFile(reading, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    CloseHandle(reading);
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

}  // namespace test
