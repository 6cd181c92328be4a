// What the library's benchmarks share: timing, the process's committed private memory, a plain
// ODBC connection for filling and reading Fingerprint_T without the library, the simulated
// reader world, and templates enrolled on the simulated reader as the library would store them.
// Events reach them through the tests' event sink and message pump (support/event_sink.h).
#pragma once
#include <windows.h>
#include <sql.h>
#include <sqlext.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/event_sink.h"
#include "support/process_memory.h"

#include "ReaderSim.h"
#include "component/events.h"
#include "reader/reader_sdk.h"
#include "table_ddl.h"

namespace bench {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}
inline double Since(Clock::time_point from) { return Seconds(from, Clock::now()); }

// Committed private memory of the process. Wine reports no PrivateUsage: when the counter is
// empty, the committed private regions of the address space are summed.
using process_memory::PrivateBytes;

// A sink for any event interface, its `onEvent` called with the DISPID and the arguments; the
// message pump that delivers the events.
using test::EventSink;
using test::PumpUntil;

// `name` next to the running program, as the host path that the SQLite driver opens.
std::wstring HostPathNextToProgram(const std::wstring& name);

// One line of the benchmark's output: "name: value".
void Figure(const std::string& name, double value, int decimals = 2);

// "_<number>", the suffix of a figure of one table size.
std::string Suffix(long number);

// The median of `values` (0 when there is none).
double Median(std::vector<double> values);

// A figure measured as the ratio of paired runs: the median of the ratios and their spread.
struct Ratios {
    double median = 0;
    double min = 0;
    double max = 0;
    size_t pairs = 0;
};
Ratios RatiosOf(const std::vector<double>& numerators, const std::vector<double>& denominators);

// "name: median (pairs N, min a, max b)", and ", not pinned" inside the brackets unless
// VANTOR_BENCH_CORE names the one core that scripts/bench pinned the run (and the wineserver) to.
void Figure(const std::string& name, const Ratios& ratios);

// A 32-bit integer event argument, by value or by reference; -1 when it is neither.
long LongArgument(const VARIANT& v);

// A plain ODBC connection (wide entry points only: Wine's odbc32 lacks some ANSI ones).
class Odbc {
public:
    Odbc() = default;
    Odbc(const Odbc&) = delete;
    Odbc& operator=(const Odbc&) = delete;
    ~Odbc();

    bool Connect(const std::wstring& connectionString);
    bool Run(const std::wstring& sql);
    long Count(const std::wstring& sql);  // the first column of the first row, -1 on failure
    table_ddl::Engine Engine() const { return engine_; }
    SQLHDBC Handle() const { return dbc_; }

    // The candidate query read row by row, every column with SQLGetData to its end (the SQLite
    // driver reports a BLOB as 255 bytes and returns all of it). Returns the bytes read, or 0.
    size_t FetchAll(const std::wstring& query);

    // Parameterised INSERTs of rows [from, to) into `table`: all in one transaction on one
    // prepared statement (Once), each row committed on its own by autocommit on one prepared
    // statement (EachRow), or each row in a transaction of its own on a statement of its own
    // (EachRowOwnStatement: what a batch update of one row does).
    enum class Commit { Once, EachRow, EachRowOwnStatement };
    using RowMaker = std::function<void(long row, std::wstring& id, long& finger, const std::vector<uint8_t>*& data)>;
    bool InsertRows(const std::wstring& table, long from, long to, const RowMaker& row, Commit commit);

    bool Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what);

private:
    // A statement that has run `sql`, or null (reported on stderr when `report`).
    SQLHSTMT Execute(const std::wstring& sql, bool report);

    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    table_ddl::Engine engine_ = table_ddl::Engine::SQLite;
};

// The DDL of the table for this connection's database.
std::wstring CreateTableSql(const Odbc& odbc, const std::wstring& table);

// A test server that a benchmark runs against when its flag is given: --postgres (connection
// string in VANTOR_PG, scripts/postgres url) or --mariadb (VANTOR_MARIADB, scripts/mariadb url).
// Its figures' names start with its prefix.
struct Server {
    const char* flag;
    const char* variable;
    const char* prefix;
};
const Server* ServerOfFlag(const std::string& flag);  // null when `flag` names no server
// The connection string of a place of the benchmark's own on the server (a PostgreSQL schema, a
// MariaDB database named vantor_<place>), made when missing; empty, with a message, on failure.
std::wstring ServerPlace(const Server& server, const std::wstring& place);

// The simulated reader world (ReaderSim.Control).
class World {
public:
    World();
    bool Available() const { return control_ != nullptr; }
    void Reset();
    void Present(const std::wstring& person, long finger, long quality, long seed);

private:
    ComPtr<IReaderSimControl> control_;
};

// A template enrolled on the simulated reader from four touches (seeds 1 to 4) of
// (person, finger), in its stored form as ExportTemplate hands it out; empty on failure.
std::vector<uint8_t> EnrollOnReader(World& world, const std::wstring& person, long finger);

// One touch on a verification operation of the reader stand-in, as a bare client of the reader
// SDK lives it: `onSample` is called once the sample event that comes just before Done has been
// delivered (Done not yet), `onDone` in the Done handler with the presented feature set. False
// when Done did not come.
bool CaptureOnReader(World& world, const std::wstring& person, long finger, long seed,
                     const std::function<void()>& onSample, const std::function<void(IDispatch*)>& onDone);

// clsFPDatabase.ActiveConnection on this thread: true on sc_Success.
bool ConnectLibrary(const std::wstring& connectionString);

// A one-dimensional byte SAFEARRAY VARIANT holding `bytes`.
void ByteArray(const std::vector<uint8_t>& bytes, VARIANT* out);

}  // namespace bench
