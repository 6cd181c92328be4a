// Stations as separate processes of the test program, and what must hold of a table after races
// and crashes. A program that uses these links stations.cpp, which also holds the children's
// tests (suite StationChild), run only when a parent starts them.
#pragma once
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/database.h"

namespace stations {

using Pair = std::pair<std::wstring, long>;

std::wstring Environment(const wchar_t* name);

// A file in the build tree as Windows sees it.
std::wstring BuildFile(const std::wstring& name);

// This program again, running one child test (StationChild.<test>) with `variables` in its
// environment; `tag`, when given, goes on its command line, where the host sees it too (Wine shows
// a program's Windows command line as the process's), so that the host process can be told apart.
HANDLE StartChild(const wchar_t* test, const std::vector<std::pair<std::wstring, std::wstring>>& variables,
                  const std::wstring& tag = L"");

// SIGKILL to the host process of this program's child started with `tag`, and to no other.
bool KillChild(const std::wstring& tag);

// Ends a child process that is still running when the test leaves (a failed step).
struct ChildGuard {
    HANDLE process;
    ~ChildGuard() {
        if (process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
        if (process) CloseHandle(process);
    }
};

std::vector<std::string> Lines(const std::wstring& path);

// A line-per-record log that a SIGKILL cannot leave half-written in the process: every record is
// handed to the system before the next step.
class Log {
public:
    explicit Log(const std::wstring& path);
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    ~Log();
    void Write(const std::string& line);

private:
    FILE* file_;
};

// ImportTemplate of the reader stand-in over a stored template: 0 when it is a whole template.
long ImportResult(const std::vector<unsigned char>& data);

// What must hold after any race or crash: each stored pair once and whole, every pair reported
// r_OK among them, and at most `unreported` rows that no r_OK announced (enrollments cut short
// after their row was stored). The stored pairs.
std::set<Pair> ExpectIntact(test::Database& db, const std::set<Pair>& reported, size_t unreported);

// One station a connection string, each a process of its own, enrolling the pairs race-0 ..
// race-(pairs-1) (finger i % 10), pair by pair: each station stores a pair only once every station
// has passed its existence check for it. Every station's status for each pair, by pair; `stem`
// names the stations' logs in the build tree.
std::map<long, std::vector<long>> Race(const std::vector<std::wstring>& connections, long pairs,
                                       const std::wstring& stem);

// The children: StationChild.Race (above) and StationChild.Stream, which enrolls the pairs
// <VANTOR_CRASH_PREFIX><i>, finger i % 10, one after the other on VANTOR_CRASH_CONNECTION,
// logging "started" and then "ok <id> <finger>" for each r_OK, until killed.

}  // namespace stations
