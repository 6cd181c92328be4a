// The databases the tests run on, reached through ODBC directly, the tests' one way to them
// beside the library, so that what the library stored is read back by a path of its own: an
// SQLite file in the build tree, the test PostgreSQL server (VANTOR_PG) in a schema of each test
// program's own, and the test MariaDB server (VANTOR_MARIADB) in a database of each test
// program's own. Tables are made with the set-up tool's statements (examples/table_ddl.h), always
// as the servers' administrator; the library may connect as a stations' role instead (Account),
// whose strings come in VANTOR_PG_<ACCOUNT> and VANTOR_MARIADB_<ACCOUNT> (scripts/postgres url,
// scripts/mariadb url).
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
    // Whom the library connects as (ConnectionString()) on a server; on SQLite always the file.
    //   Administrator  the test database's owner, as the table set-up and checks
    //   Station        a stations' role checked by password, with SELECT and INSERT on the table
    //                  only (each ResetTable grants them, by the set-up tool's statements)
    //   PasswordFile   the same role, its password in the client's password or option file, not
    //                  in the string
    //   Tls            a stations' role let in only over TLS, the server's certificate verified
    //   Untrusted      the same, verified against an authority that did not sign it: refused
    enum class Account { Administrator, Station, PasswordFile, Tls, Untrusted };

    // `name` keeps test programs apart: the SQLite file's name, the PostgreSQL schema's, the
    // MariaDB database's. Available() is false when the server's variables are not set.
    static Database For(Engine engine, const std::wstring& name, Account account = Account::Administrator);
    static Database Sqlite(const std::wstring& name) { return For(Engine::SQLite, name); }
    static Database Postgres(const std::wstring& name) { return For(Engine::PostgreSQL, name); }
    // The same place on another server of the engine (one of the test's own), reached as the
    // administrator whose string is given, the library connecting the same way.
    static Database OnServer(Engine engine, const std::wstring& administrator, const std::wstring& name);
    // A node of a test cluster: the whole connection string in the environment variable
    // `variable` (VANTOR_GALERA_1, VANTOR_PGC_PRIMARY, ...), used as it is; not available when the
    // variable is not set.
    static Database Node(Engine engine, const wchar_t* variable);

    bool Available() const { return !connection_.empty(); }
    // The library's string, as the account; Execute, Value, Rows and the others use the
    // administrator's.
    const std::wstring& ConnectionString() const { return connection_; }
    const std::wstring& AdministratorString() const { return administrator_; }
    Engine engine() const { return engine_; }
    const char* Kind() const { return EngineName(engine_); }

    // Fingerprint_T dropped and made again, empty, as the set-up tool makes it; without its
    // unique key (as a client's older table may be) with Key::None; with `refusedId`, a table
    // that refuses rows with that ID (so that storing one fails). The library's role gets its
    // privileges on it again.
    enum class Key { Unique, None };
    void ResetTable(Key key = Key::Unique, const std::wstring& refusedId = L"");
    // The table dropped, with every privilege on it (MariaDB keeps a table's grants past a drop).
    void DropTable();
    // The statements of GrantStatements for the library's role, run as the administrator.
    void GrantToLibrary();
    // The role the library connects as, as GrantStatements takes it (on MariaDB user@host).
    std::wstring LibraryRole() const;
    // Runs one statement; false (with the driver's text in `error`) when it fails.
    bool Execute(const std::wstring& sql, std::wstring* error = nullptr);
    // The first value of the first row of `query` as text; empty when there is no row or it fails.
    std::wstring Value(const std::wstring& query);
    // Ends every session of the library's role on the server (PostgreSQL, MariaDB) but the one
    // that does it, as a server restart or a failover ends the library's: their next statement
    // fails.
    void EndOtherSessions();
    // Every row of Fingerprint_T, ordered by ID then Finger.
    std::vector<Row> Rows();
    // SELECT COUNT(*) FROM Fingerprint_T; -1 when it cannot run. (Unlike Rows, it reads nothing
    // of the rows themselves.)
    long RowCount();
    // A row written behind the library's back, e.g. a duplicate or a broken template.
    void Insert(const std::wstring& id, long finger, const std::vector<unsigned char>& data);

private:
    static Database InPlace(Engine engine, Account account, const std::wstring& administrator,
                            const std::wstring& library, const std::wstring& name);

    std::wstring connection_, administrator_;
    Engine engine_ = Engine::SQLite;
    Account account_ = Account::Administrator;
};

// The administrator's connection string of a test server as the suite gives it (VANTOR_PG,
// VANTOR_MARIADB), the test database's own place not yet in it; empty when it is not set and for
// SQLite.
std::wstring ServerConnection(Engine engine);

// The value of a key (lower case) of a connection string, braces and all; empty when it has none.
std::wstring ConnectionValue(const std::wstring& connection, const wchar_t* key);
// The connection string with the value of `key` (lower case) replaced; unchanged when it has none.
std::wstring WithConnectionValue(const std::wstring& connection, const wchar_t* key, const std::wstring& value);

// One connection of the test's own, not through the library: its statements run on one statement
// handle, so that a transaction or a lock begun by one lasts until another ends it or the session
// closes.
class Session {
public:
    explicit Session(const std::wstring& connection);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
    bool Connected() const { return connected_; }
    // The driver's text of the failed connection.
    const std::wstring& Error() const { return error_; }
    // Runs one statement; false (with the driver's text in `error`) when it fails.
    bool Execute(const std::wstring& sql, std::wstring* error = nullptr);
    // The first value of the first row of `query` as text; empty when there is no row or it fails.
    std::wstring Value(const std::wstring& query);
    // The first value of the first row of `query` as a 32-bit integer, or -1.
    long Number(const std::wstring& query);

private:
    friend class Database;  // its reads and writes that bind columns and parameters
    // The statement handle (an SQLHSTMT), its last result closed and its parameters unbound.
    void* Statement();

    void* env_ = nullptr;
    void* dbc_ = nullptr;
    void* statement_ = nullptr;
    bool connected_ = false;
    std::wstring error_;
};

// Runs one statement on a connection of its own; false (with the driver's text, of the statement
// or of the failed connection, in `error`) when it fails.
bool ExecuteOn(const std::wstring& connection, const std::wstring& sql, std::wstring* error = nullptr);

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
