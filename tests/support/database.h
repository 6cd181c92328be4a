// The databases the store tests run on, reached through ODBC directly, so that what the library
// stored is read back by a path of its own: an SQLite file in the build tree, the test PostgreSQL
// server (VANTOR_PG) in a schema of each test program's own, and the test MariaDB server
// (VANTOR_MARIADB) in a database of each test program's own. Tables are made with the set-up
// tool's statements (examples/table_ddl.h).
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/reader_world.h"
#include "table_ddl.h"

namespace test {

using Engine = table_ddl::Engine;

// Every engine the suite runs on, and the name a parameterised test gets for each.
inline constexpr Engine kEngines[] = {Engine::SQLite, Engine::PostgreSQL, Engine::MariaDB};
inline constexpr Engine kServerEngines[] = {Engine::PostgreSQL, Engine::MariaDB};
const char* EngineName(Engine engine);
std::string EngineTestName(const testing::TestParamInfo<Engine>& info);

struct Row {
    std::wstring id;
    long finger = 0;
    std::vector<unsigned char> data;
};

class Database {
public:
    // `name` keeps test programs apart: the SQLite file's name, the PostgreSQL schema's, the
    // MariaDB database's. Available() is false when the server's variable is not set.
    static Database For(Engine engine, const std::wstring& name);
    static Database Sqlite(const std::wstring& name) { return For(Engine::SQLite, name); }
    static Database Postgres(const std::wstring& name) { return For(Engine::PostgreSQL, name); }
    // The database that a whole connection string names, used as it is (a node of a cluster);
    // not available when the string is empty.
    static Database At(Engine engine, const std::wstring& connection);

    bool Available() const { return !connection_.empty(); }
    const std::wstring& ConnectionString() const { return connection_; }
    Engine engine() const { return engine_; }
    const char* Kind() const { return EngineName(engine_); }

    // Fingerprint_T dropped and made again, empty, as the set-up tool makes it; without its
    // unique key (as a client's older table may be) with Key::None; with `refusedId`, a table
    // that refuses rows with that ID (so that storing one fails).
    enum class Key { Unique, None };
    void ResetTable(Key key = Key::Unique, const std::wstring& refusedId = L"");
    void DropTable();
    // Runs one statement; false (with the driver's text in `error`) when it fails.
    bool Execute(const std::wstring& sql, std::wstring* error = nullptr);
    // The first value of the first row of `query` as text; empty when there is no row or it fails.
    std::wstring Value(const std::wstring& query);
    // Ends every other session of this connection's user on the server (PostgreSQL, MariaDB), as
    // a server restart or a failover ends the library's: their next statement fails.
    void EndOtherSessions();
    // Every row of Fingerprint_T, ordered by ID then Finger.
    std::vector<Row> Rows();
    // A row written behind the library's back, e.g. a duplicate or a broken template.
    void Insert(const std::wstring& id, long finger, const std::vector<unsigned char>& data);

private:
    std::wstring connection_;
    Engine engine_ = Engine::SQLite;
};

// The Linux path of a file in the build tree (the ODBC driver runs on the host).
std::wstring BuildTreePath(const std::wstring& name);

// A test of the library on every database (VANTOR_ON_EVERY_DATABASE): the reader stand-in reset,
// an empty Fingerprint_T made by the set-up tool's statements in the test program's own place on
// the database, and this thread connected to it. The place is named after the test suite.
class OnEveryDatabase : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override;

    ReaderWorld world_;
    Database db_;
};

}  // namespace test

#define VANTOR_ON_EVERY_DATABASE(suite) \
    INSTANTIATE_TEST_SUITE_P(Databases, suite, testing::ValuesIn(test::kEngines), test::EngineTestName)
