/*
 * Runs shell commands on the host from a Windows test program and gathers small helpers for the
 * enrollment tests. Server, Cluster and PostgresServer only build a command line, with variable
 * assignments in front of a script's path, and hand it to RunHost, which writes it to a script,
 * launches that and polls for a status file. They report true for exit status 0 alone, so a failed
 * launch, a timeout and a failing script look the same to their callers. The remaining helpers
 * read files, narrow text and follow an enroller's status events.
 */
#include "reliability.h"

#include <cstdio>
#include <cstdlib>

#include "support/com_test.h"
#include "support/database.h"

namespace reliability {

// Unset, empty, non-numeric, zero and negative values all give `suite`: strtol turns "abc" into 0,
// which is not above 0. Trailing text is ignored, so "50x" counts as 50.
long Count(const char* name, long suite) {
    const std::string variable = std::string("VANTOR_SOAK_") + name;
    const char* value = std::getenv(variable.c_str());
    if (!value || !*value) return suite;
    const long parsed = std::strtol(value, nullptr, 10);
    return parsed > 0 ? parsed : suite;
}

std::string ReadFile(const std::wstring& path) {
    std::string text;
    if (FILE* file = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        fclose(file);
    }
    return text;
}

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int RunHost(const std::string& command, DWORD timeoutMs) {
    // The process id keeps apart programs that run at the same time, and the counter keeps apart
    // the calls within one program.
    static int next = 0;
    const std::wstring stem = L"host-command-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++next);
    const std::wstring script = test::BuildTreePath(stem + L".sh");
    const std::wstring status = test::BuildTreePath(stem + L".status");
    // The script runs on the host and so needs the host's form of the path; this process's own
    // file calls go through WindowsPath instead. The copy takes one char per wchar_t, which holds
    // for ASCII paths.
    const std::string statusHost(status.begin(), status.end());
    if (FILE* file = _wfopen(sample::WindowsPath(script).c_str(), L"wb")) {
        // The parentheses keep an `exit` in the command from ending the script before the echo.
        // The status is written under another name and then renamed, so the polling loop cannot
        // read a file that exists but is only partly written.
        fprintf(file, "( %s ) >/dev/null 2>&1\necho $? > '%s.tmp'\nmv '%s.tmp' '%s'\n", command.c_str(),
                statusHost.c_str(), statusHost.c_str(), statusHost.c_str());
        fclose(file);
    } else {
        return -1;
    }
    std::wstring line = L"/bin/sh " + script;
    // The command's standard handles are the null device, not this program's: handed this
    // program's output, a command that started a server (scripts/postgres start) left the rest of
    // the program's output lost.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, hence the mutable buffer. Handle inheritance
    // must be on for the null device to reach the child.
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &process);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) return -1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    int result = -1;
    // The file's appearance, not the end of the process, marks completion. A finished command
    // leaves at least a digit and a newline, so empty text means not yet; after the deadline the
    // result is still -1.
    for (const ULONGLONG deadline = GetTickCount64() + timeoutMs; GetTickCount64() < deadline; Sleep(20)) {
        const std::string text = ReadFile(sample::WindowsPath(status));
        if (!text.empty()) {
            result = std::atoi(text.c_str());
            break;
        }
    }
    DeleteFileW(sample::WindowsPath(status).c_str());
    DeleteFileW(sample::WindowsPath(script).c_str());
    return result;
}

bool Server(test::Engine engine, const char* action) {
    const bool postgres = engine == test::Engine::PostgreSQL;
    // The server's port is the one in the connection string that the test was given.
    const std::wstring port = test::ConnectionValue(test::ServerConnection(engine), L"port");
    // Without a port in the connection string no command is run.
    if (port.empty()) return false;
    const std::string command = "VANTOR_BUILD='" + Environment("VANTOR_BUILD") + "' " +
                                (postgres ? "VANTOR_PG_PORT=" : "VANTOR_MARIADB_PORT=") + Narrow(port) + " '" +
                                VANTOR_SOURCE_DIR "/scripts/" + (postgres ? "postgres" : "mariadb") + "' " + action;
    return RunHost(command) == 0;
}

bool Cluster(const char* script, const std::string& arguments, DWORD timeoutMs) {
    const std::string command = "VANTOR_BUILD='" + Environment("VANTOR_BUILD") + "' '" VANTOR_SOURCE_DIR "/scripts/" +
                                script + "' " + arguments;
    return RunHost(command, timeoutMs) == 0;
}

bool PostgresServer(const std::string& port, const std::string& folder, const char* action) {
    const std::string command = "VANTOR_BUILD='" + Environment("VANTOR_BUILD") + "' VANTOR_PG_PORT=" + port +
                                " VANTOR_PG_DIR='" + folder + "' '" VANTOR_SOURCE_DIR "/scripts/postgres' " + action;
    return RunHost(command) == 0;
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    // Each wchar_t gives exactly one char; a NUL becomes '?' too.
    for (wchar_t c : text) narrow += c > 0 && c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

std::vector<long> StatusesSince(const test::Enroller& enroller, size_t from) {
    std::vector<long> all = enroller.events.Values(vantor::kFPRegistrationStatus);
    // Clamping `from` keeps the range valid: with three statuses, 2 gives the last one and 5 gives
    // none.
    return std::vector<long>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

bool StartEnrollment(test::Enroller& enroller, const std::wstring& id, long finger) {
    test::ReaderWorld world;
    // Read before the call, so that a call that succeeds without starting a reader operation still
    // gives false.
    const long starts = world.StartCount();
    return SUCCEEDED(sample::StartEnrollment(enroller.object.Get(), id, finger)) && world.StartCount() > starts;
}

void Touch(test::ReaderWorld& world, const std::wstring& person, long finger, int count) {
    for (int i = 0; i < count; ++i) world.Present(person.c_str(), finger);
}

bool AwaitStatuses(const test::Enroller& enroller, size_t statuses, DWORD ms) {
    // `statuses` is a total since the object was created, so a caller waiting for one more passes
    // its earlier count plus 1.
    return test::PumpUntil([&] { return enroller.events.Count(vantor::kFPRegistrationStatus) >= statuses; }, ms);
}

}  // namespace reliability
