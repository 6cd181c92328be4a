/*
 * Runs copies of the test program as separate client processes and checks the table they leave
 * behind. StartChild launches this same executable with a filter for one child test and passes its
 * parameters through the environment. Race starts one child per connection, holds them together
 * pair by pair with a named semaphore and named events, and gathers their statuses from log files
 * once they have ended. The child tests at the end are the other side of this: they skip
 * themselves unless their variables are set. ExpectIntact compares the stored rows with what was
 * reported.
 */
#include "stations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "reader/reader_sdk.h"
#include "reliability.h"
#include "support/com_test.h"
#include "support/library.h"

namespace stations {

using reliability::Narrow;

// A value that does not fit, 2048 characters or more with its NUL, gives the same empty string as
// an unset variable, because the call then returns the size it needs.
std::wstring Environment(const wchar_t* name) {
    wchar_t value[2048];
    const DWORD length = GetEnvironmentVariableW(name, value, 2048);
    return length > 0 && length < 2048 ? std::wstring(value, length) : L"";
}

std::wstring BuildFile(const std::wstring& name) { return sample::WindowsPath(test::BuildTreePath(name)); }

// The caller owns the returned process handle; nullptr means that the child was not started.
HANDLE StartChild(const wchar_t* test, const std::vector<std::pair<std::wstring, std::wstring>>& variables,
                  const std::wstring& tag) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // The child gets a copy of this process's environment when it is created, so the variables are
    // set just before and removed just after. Left in place, they would reach later children and
    // keep the StationChild tests from skipping in this process. An earlier value of the same name
    // is not restored.
    for (const auto& [name, value] : variables) SetEnvironmentVariableW(name.c_str(), value.c_str());
    std::wstring line = L"\"" + std::wstring(program) + L"\" --gtest_filter=StationChild." + test;
    if (!tag.empty()) line += L" --crash-tag=" + tag;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                        &process);
    for (const auto& [name, value] : variables) SetEnvironmentVariableW(name.c_str(), nullptr);
    if (!started) return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

bool KillChild(const std::wstring& tag) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring file(program);
    // Only the file name is compared, since the host may show the folder in another form. Without
    // a separator, npos + 1 is 0 and the whole text is kept.
    file = file.substr(file.find_last_of(L"\\/") + 1);
    // The pattern asks for a space after the tag, so tag "a1" does not match a child started with
    // "a10". The scanning shell does not match itself: its command line names only the script
    // file. `k` is set when a kill succeeds, so the command fails when no process was hit.
    const std::string marker = "--crash-tag=" + Narrow(tag);
    // Every argument of /proc/<pid>/cmdline ends with a NUL, here a space.
    return reliability::RunHost(
               "for p in /proc/[0-9]*; do case \"$(tr '\\0' ' ' < $p/cmdline 2>/dev/null)\" in "
               "*" +
               Narrow(file) + "*'" + marker + " '*) kill -KILL ${p#/proc/} && k=1;; esac; done; [ -n \"$k\" ]") == 0;
}

// A missing file gives no lines, and a last line without its newline is still returned.
std::vector<std::string> Lines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::istringstream in(reliability::ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Opening empties an existing log. When it fails, Write does nothing and the reader of the log
// finds no records.
Log::Log(const std::wstring& path) : file_(_wfopen(path.c_str(), L"wb")) {}

Log::~Log() {
    if (file_) fclose(file_);
}

void Log::Write(const std::string& line) {
    if (!file_) return;
    fprintf(file_, "%s\n", line.c_str());
    fflush(file_);
}

// Gives -1 when the object, the member, the array or the call fails, so a caller that compares
// with 0 counts those as failures too.
long ImportResult(const std::vector<unsigned char>& data) {
    Microsoft::WRL::ComPtr<IDispatch> stored;
    if (FAILED(CoCreateInstance(vantor::reader::CLSID_FingerprintTemplate, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&stored))))
        return -1;
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(vantor::reader::MemberId(stored.Get(), L"ImportTemplate", &id))) return -1;
    test::Variant argument, result;
    argument.vt = VT_ARRAY | VT_UI1;
    argument.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.size()));
    if (!argument.parray) return -1;
    if (!data.empty()) memcpy(argument.parray->pvData, data.data(), data.size());
    // The result is converted in place, so lVal can be read whichever numeric type the call
    // returned.
    if (SUCCEEDED(vantor::reader::Call(stored.Get(), id, &argument, 1, result.Out())) &&
        SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
        return result.lVal;
    return -1;
}

// The checks are EXPECTs, so one call reports every discrepancy and still returns the stored
// pairs.
std::set<Pair> ExpectIntact(test::Database& db, const std::set<Pair>& reported, size_t unreported) {
    std::map<Pair, int> rows;
    for (const auto& row : db.Rows()) {
        const Pair pair{row.id, row.finger};
        // The first row of a pair raises its count to 1; a second raises it to 2 and fails here.
        EXPECT_EQ(++rows[pair], 1) << Narrow(row.id) << " " << row.finger << " is stored twice";
        EXPECT_EQ(ImportResult(row.data), 0) << Narrow(row.id) << " " << row.finger << ": a partial template";
    }
    for (const Pair& pair : reported) {
        EXPECT_EQ(rows.count(pair), 1u) << Narrow(pair.first) << " " << pair.second << " was reported r_OK";
    }
    // `rows` holds distinct pairs: with 5 reported and 1 unreported, up to 6 are accepted.
    EXPECT_LE(rows.size(), reported.size() + unreported) << "rows that no enrollment stored";
    if (db.engine() == test::Engine::SQLite) {
        test::Session session(db.ConnectionString());
        EXPECT_EQ(session.Number(L"SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"), 0)
            << "SQLite's integrity check";
    }
    std::set<Pair> stored;
    for (const auto& [pair, n] : rows) stored.insert(pair);
    return stored;
}

std::map<long, std::vector<long>> Race(const std::vector<std::wstring>& connections, long pairs,
                                       const std::wstring& stem) {
    std::map<long, std::vector<long>> statuses;
    const long stations = static_cast<long>(connections.size());
    const std::wstring names = L"Local\\vantor-race-" + std::to_wstring(GetCurrentProcessId());
    // Created before the children, which open it by name. The maximum covers one release per
    // station and pair, so no release can fail for want of room.
    HANDLE ready = CreateSemaphoreW(nullptr, 0, stations * pairs, (names + L"-ready").c_str());
    std::vector<HANDLE> go;
    // Manual-reset events: one SetEvent lets all stations through, including one that starts
    // waiting later.
    for (long i = 0; i < pairs; ++i)
        go.push_back(CreateEventW(nullptr, TRUE, FALSE, (names + L"-go-" + std::to_wstring(i)).c_str()));
    std::vector<HANDLE> children;
    const auto log = [&](long s) { return BuildFile(stem + L"-" + std::to_wstring(s) + L".log"); };
    for (long s = 0; s < stations; ++s) {
        // An old log would otherwise be read as this run's result if the child never opened its
        // own.
        DeleteFileW(log(s).c_str());
        HANDLE child = StartChild(L"Race", {{L"VANTOR_CRASH_NAMES", names},
                                            {L"VANTOR_CRASH_CONNECTION", connections[static_cast<size_t>(s)]},
                                            {L"VANTOR_CRASH_PAIRS", std::to_wstring(pairs)},
                                            {L"VANTOR_CRASH_LOG", log(s)}});
        EXPECT_NE(child, nullptr);
        if (child) children.push_back(child);
    }
    // Pair by pair: once every station has checked it, all of them store it at once.
    bool waited = children.size() == connections.size();
    for (long i = 0; i < pairs && waited; ++i) {
        // Takes one release per station. A station cannot release twice for the same pair, because
        // it then waits for that pair's event; with 3 stations, pair 0 opens after the third
        // release.
        for (long s = 0; s < stations && waited; ++s) waited = WaitForSingleObject(ready, 90000) == WAIT_OBJECT_0;
        EXPECT_TRUE(waited) << "a station did not reach pair " << i;
        // Set even after a timeout, so that stations already waiting on this pair can go on; the
        // loop then ends.
        SetEvent(go[static_cast<size_t>(i)]);
    }
    for (HANDLE child : children) {
        if (WaitForSingleObject(child, 90000) != WAIT_OBJECT_0) TerminateProcess(child, 1);
        // Starts at 1, so that a failed query counts as a failed station.
        DWORD code = 1;
        GetExitCodeProcess(child, &code);
        EXPECT_EQ(code, 0u) << "a station failed (its output is above)";
        CloseHandle(child);
    }
    // Closed only after the children have ended, since they open each event by name when they
    // reach its pair.
    for (HANDLE event : go) CloseHandle(event);
    CloseHandle(ready);
    for (long s = 0; s < stations; ++s) {
        for (const std::string& line : Lines(log(s))) {
            long pair = -1, status = -1;
            // A station that ended early adds nothing for its later pairs, so a pair's list can be
            // shorter than the number of stations.
            if (sscanf(line.c_str(), "%ld %ld", &pair, &status) == 2) statuses[pair].push_back(status);
        }
    }
    return statuses;
}

namespace {

// A station of Race: enrolls the pairs race-0 .. race-(n-1), each after every station has passed
// its existence check for it (a barrier across the processes), and logs "<pair> <status>".
TEST(StationChild, Race) {
    const std::wstring names = Environment(L"VANTOR_CRASH_NAMES");
    if (names.empty()) GTEST_SKIP() << "run by a race test";
    ASSERT_EQ(test::Connect(Environment(L"VANTOR_CRASH_CONNECTION")), S_OK);
    HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (names + L"-ready").c_str());
    ASSERT_NE(ready, nullptr);
    Log log(Environment(L"VANTOR_CRASH_LOG"));
    test::ReaderWorld world;
    test::Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    const long pairs = std::stol(Environment(L"VANTOR_CRASH_PAIRS"));
    for (long i = 0; i < pairs; ++i) {
        const std::wstring id = L"race-" + std::to_wstring(i);
        const size_t before = enroller.events.Count(vantor::kFPRegistrationStatus);
        const bool started = reliability::StartEnrollment(enroller, id, i % 10);
        HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, (names + L"-go-" + std::to_wstring(i)).c_str());
        ASSERT_NE(go, nullptr);
        // Released only after StartEnrollment has returned, and also when it started nothing;
        // otherwise the parent would wait in vain for this station.
        ReleaseSemaphore(ready, 1, nullptr);
        ASSERT_EQ(WaitForSingleObject(go, 90000), WAIT_OBJECT_0);
        CloseHandle(go);
        if (started) reliability::Touch(world, id, i % 10, 4);
        // The result is not needed: if no status arrives in time, the line below logs -1.
        reliability::AwaitStatuses(enroller, before + 1, 60000);
        const auto statuses = reliability::StatusesSince(enroller, before);
        log.Write(std::to_string(i) + " " + std::to_string(statuses.empty() ? -1 : statuses.back()));
    }
    CloseHandle(ready);
}

// Enrolls a stream of fingers, logging each r_OK, until killed.
TEST(StationChild, Stream) {
    const std::wstring prefix = Environment(L"VANTOR_CRASH_PREFIX");
    if (prefix.empty()) GTEST_SKIP() << "run by a client-kill test";
    Log log(Environment(L"VANTOR_CRASH_LOG"));
    ASSERT_EQ(test::Connect(Environment(L"VANTOR_CRASH_CONNECTION")), S_OK);
    test::ReaderWorld world;
    test::Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    // Written once the connection and the enroller exist, so a parent that finds this line knows
    // that enrolling is about to begin.
    log.Write("started");
    for (long i = 0; i < 100000; ++i) {
        const std::wstring id = prefix + std::to_wstring(i);
        // Logged after Enroll returns. A kill between storing the row and writing this line leaves
        // a row that no record announces, which is what ExpectIntact's `unreported` allows for.
        if (enroller.Enroll(id, i % 10) == r_OK) log.Write("ok " + Narrow(id) + " " + std::to_string(i % 10));
    }
}

}  // namespace

}  // namespace stations
