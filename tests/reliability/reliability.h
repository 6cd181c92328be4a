// What the reliability tests share: counts that the soak runs raise through the environment,
// commands run on the host (stopping the test PostgreSQL server, locking a file), the process's
// memory and handle figures, and staged captures that let a fault strike between two steps.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "support/database.h"
#include "support/library.h"

namespace reliability {

// The value of VANTOR_SOAK_<name> when set (scripts/soak), otherwise `suite`, the count that
// keeps the suite within its time.
long Count(const char* name, long suite);

// Runs `command` with /bin/sh on the host and waits for it: its exit status, or -1 when it could
// not be started or did not end within `timeoutMs`. Wine does not hand a host program's exit
// status back, so the command's status travels through a file in the test's folder.
int RunHost(const std::string& command, DWORD timeoutMs = 120000);

// A test server (scripts/postgres or scripts/mariadb start|stop), the one whose connection string
// the test was given; true when the action succeeded.
bool Server(test::Engine engine, const char* action);
// A command of a test cluster's script (scripts/<script> <arguments>: kill 1, promote s1, ...) for
// the build folder's cluster; true when it succeeded. The arguments are shell words.
bool Cluster(const char* script, const std::string& arguments, DWORD timeoutMs = 120000);
// A server of scripts/postgres of the test's own: its port and its folder; `action` as above, or
// kill (SIGKILL to the server and its processes).
bool PostgresServer(const std::string& port, const std::string& folder, const char* action);

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::wstring& path);

// A narrow copy of a text for messages (non-ASCII as '?').
std::string Narrow(const std::wstring& text);

// The statuses an enrollment object reported since `from`.
std::vector<long> StatusesSince(const test::Enroller& enroller, size_t from);

// Starts an enrollment and reports whether the reader operation was started.
bool StartEnrollment(test::Enroller& enroller, const std::wstring& id, long finger);

// Presents `count` accepted touches of (person, finger).
void Touch(test::ReaderWorld& world, const std::wstring& person, long finger, int count);

// Pumps until the enrollment object has reported `statuses` statuses in all (at most `ms`).
bool AwaitStatuses(const test::Enroller& enroller, size_t statuses, DWORD ms = 10000);

}  // namespace reliability
