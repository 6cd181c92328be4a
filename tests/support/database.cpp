/*
 * Gives the database tests their connection strings, their table and a direct ODBC view of the
 * rows, apart from the library under test. A Database carries two strings: the administrator's,
 * used here for setup and inspection, and the one handed to the library. Its calls open
 * short-lived Sessions on the administrator's string, so cursors and session settings do not carry
 * over from one call to the next. For a test, the fixture finds the engine's database, recreates
 * Fingerprint_T with its key and grants, and then lets the library connect. A server that is not
 * configured leaves the strings empty, and the test is skipped.
 */
#include "support/database.h"

#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <iterator>

#include "support/library.h"

namespace test {

namespace {

// Gives an empty string for a variable that is unset, empty or too long. For a value that does not
// fit, the call returns the size it needs, which is at least 2048, so 2047 characters is the
// longest value accepted.
std::wstring Environment(const wchar_t* name) {
    wchar_t value[2048];
    DWORD length = GetEnvironmentVariableW(name, value, 2048);
    return length > 0 && length < 2048 ? std::wstring(value, length) : std::wstring();
}

// Reads the first diagnostic record as state and message. A message over 1023 characters gives
// SQL_SUCCESS_WITH_INFO rather than SQL_SUCCESS, and so comes back as "?".
std::wstring Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    SQLWCHAR state[6], text[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRecW(type, handle, 1, state, &native, text, 1024, &length) != SQL_SUCCESS) return L"?";
    return std::wstring(reinterpret_cast<wchar_t*>(state)) + L" " + reinterpret_cast<wchar_t*>(text);
}

// A name as an SQL string literal.
std::wstring Literal(const std::wstring& text) {
    std::wstring literal = L"'";
    for (wchar_t c : text) literal += c == L'\'' ? std::wstring(L"''") : std::wstring(1, c);
    return literal + L"'";
}

// The variable that holds a test server's administrator string; empty for an engine without one.
std::wstring ServerVariable(Engine engine) {
    switch (engine) {
    case Engine::PostgreSQL:
        return L"VANTOR_PG";
    case Engine::MariaDB:
        return L"VANTOR_MARIADB";
    case Engine::SQLite:
    case Engine::MySQL:
    case Engine::SqlServer:
        break;
    }
    return L"";
}

// The variable that holds the account's string, after the server's own (VANTOR_PG...).
const wchar_t* AccountVariable(Database::Account account) {
    // The administrator's suffix is empty, so that account reads the server's own variable: for
    // PostgreSQL, Station reads VANTOR_PG_STATION and Administrator reads VANTOR_PG.
    switch (account) {
    case Database::Account::Station:
        return L"_STATION";
    case Database::Account::PasswordFile:
        return L"_PASSFILE";
    case Database::Account::Tls:
        return L"_TLS";
    case Database::Account::Untrusted:
        return L"_UNTRUSTED";
    case Database::Account::Administrator:
        break;
    }
    return L"";
}

}  // namespace

// The first matching pair wins and the key is compared exactly, case included. A missing key and
// an empty value give the same empty result.
std::wstring ConnectionValue(const std::wstring& connection, const wchar_t* key) {
    for (const table_ddl::ConnectionPair& pair : table_ddl::ConnectionPairs(connection))
        if (pair.key == key) return pair.value;
    return L"";
}

// Replaces the text after the pair's '=' up to its end. In "Driver=X;Database=shared" the pair
// begins at 9 and its '=' is at 17, so the first 18 characters stay and the new value follows.
// Without the key the string comes back unchanged, which callers have to rule out beforehand.
std::wstring WithConnectionValue(const std::wstring& connection, const wchar_t* key, const std::wstring& value) {
    for (const table_ddl::ConnectionPair& pair : table_ddl::ConnectionPairs(connection))
        if (pair.key == key)
            return connection.substr(0, connection.find(L'=', pair.begin) + 1) + value + connection.substr(pair.end);
    return connection;
}

std::wstring ServerConnection(Engine engine) {
    const std::wstring variable = ServerVariable(engine);
    return variable.empty() ? L"" : Environment(variable.c_str());
}

Session::Session(const std::wstring& connection) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The ODBC version has to be set before a connection handle is allocated from this
    // environment; the driver manager refuses the allocation otherwise.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLWCHAR out[1024];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr,
                                           reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(connection.c_str())),
                                           SQL_NTS, out, 1024, &length, SQL_DRIVER_NOPROMPT);
    connected_ = SQL_SUCCEEDED(rc);
    // The statement handle exists only after a successful connect. On failure the message is
    // copied now, so that Execute can report it on later calls.
    if (connected_)
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement_);
    else
        error_ = Diagnostics(SQL_HANDLE_DBC, dbc_);
}

// Handles go in the reverse order of their making: a connection can be freed only once it is
// disconnected, and the environment only once its connections are gone.
Session::~Session() {
    if (statement_) SQLFreeHandle(SQL_HANDLE_STMT, statement_);
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// Hands out the one statement handle, ready for reuse. An open cursor would block the next
// execution, and old parameter bindings would still point at an earlier caller's variables. Any
// result set still being read from this session ends here. Null when the session is not connected.
void* Session::Statement() {
    if (!statement_) return nullptr;
    SQLFreeStmt(statement_, SQL_CLOSE);
    SQLFreeStmt(statement_, SQL_RESET_PARAMS);
    return statement_;
}

bool Session::Execute(const std::wstring& sql, std::wstring* error) {
    if (!connected_) {
        if (error) *error = error_;
        return false;
    }
    SQLHSTMT statement = Statement();
    const SQLRETURN rc = SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(sql.c_str())),
                                        SQL_NTS);
    // SQL_NO_DATA is what ODBC 3 returns for an UPDATE or DELETE that matches no row, so it counts
    // as success.
    const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    if (!ok && error) *error = Diagnostics(SQL_HANDLE_STMT, statement);
    return ok;
}

// First column of the first row. A failed query, no row and a NULL (a negative length) all give an
// empty string, and text beyond 1023 characters is cut.
std::wstring Session::Value(const std::wstring& query) {
    wchar_t text[1024];
    SQLLEN length = 0;
    if (!Execute(query) || !SQL_SUCCEEDED(SQLFetch(statement_)) ||
        !SQL_SUCCEEDED(SQLGetData(statement_, 1, SQL_C_WCHAR, text, sizeof(text), &length)) || length < 0)
        return L"";
    return text;
}

// Returns -1 for a failed query, no row or a NULL, so it suits queries whose real answers are not
// negative.
long Session::Number(const std::wstring& query) {
    SQLINTEGER value = 0;
    SQLLEN length = 0;
    if (!Execute(query) || !SQL_SUCCEEDED(SQLFetch(statement_)) ||
        !SQL_SUCCEEDED(SQLGetData(statement_, 1, SQL_C_SLONG, &value, 0, &length)) || length == SQL_NULL_DATA)
        return -1;
    return value;
}

bool ExecuteOn(const std::wstring& connection, const std::wstring& sql, std::wstring* error) {
    return Session(connection).Execute(sql, error);
}

// Turns "Z:\build\tests" and "a.db" into "/build/tests/a.db": the drive goes, because Wine maps Z:
// to the root of the Unix file system by default.
std::wstring BuildTreePath(const std::wstring& name) {
    // The test runs in its binary folder of the build tree, a Z: path under Wine.
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    std::wstring path = here;
    if (path.size() > 2 && path[1] == L':') path = path.substr(2);
    for (auto& c : path)
        if (c == L'\\') c = L'/';
    return path + L"/" + name;
}

const char* EngineName(Engine engine) {
    switch (engine) {
    case Engine::PostgreSQL:
        return "PostgreSQL";
    case Engine::MariaDB:
        return "MariaDB";
    case Engine::MySQL:
        return "MySQL";
    case Engine::SqlServer:
        return "SqlServer";
    case Engine::SQLite:
        break;
    }
    return "SQLite";
}

std::string EngineTestName(const testing::TestParamInfo<Engine>& info) { return EngineName(info.param); }

Database Database::For(Engine engine, const std::wstring& name, Account account) {
    if (engine == Engine::SQLite) {
        Database db;
        db.account_ = account;
        // SQLite has no accounts, so both strings are the same. The engine keeps its default value
        // in this branch, and the later engine checks rely on that.
        db.connection_ = db.administrator_ = L"Driver=SQLite3;Database=" + BuildTreePath(name + L".db");
        return db;
    }
    // For an engine without a server variable, this looks up the suffix alone, but the
    // administrator's string is then empty and InPlace returns an unavailable database.
    const std::wstring library = Environment((ServerVariable(engine) + AccountVariable(account)).c_str());
    return InPlace(engine, account, ServerConnection(engine), library, name);
}

// The library gets the administrator's own string, so DropTable and GrantToLibrary have no rights
// to take away or give.
Database Database::OnServer(Engine engine, const std::wstring& administrator, const std::wstring& name) {
    return InPlace(engine, Account::Administrator, administrator, administrator, name);
}

Database Database::InPlace(Engine engine, Account account, const std::wstring& administrator,
                           const std::wstring& library, const std::wstring& name) {
    Database db;
    db.engine_ = engine;
    db.account_ = account;
    Database none;  // not available
    none.engine_ = engine;
    if (administrator.empty() || library.empty()) return none;
    // The program's own place, made by the administrator, goes into both strings.
    db.administrator_ = administrator;
    if (engine == Engine::PostgreSQL) {
        // Still runs on the administrator's string as given; the strings are narrowed to the new
        // schema only once it exists.
        if (!db.Execute(L"CREATE SCHEMA IF NOT EXISTS " + name)) return none;
        // The driver sends ConnSettings on each connect, so the unqualified name Fingerprint_T
        // finds this schema in both the tests' and the library's sessions.
        db.administrator_ = administrator + L";ConnSettings=SET search_path TO " + name;
        db.connection_ = library + L";ConnSettings=SET search_path TO " + name;
        return db;
    }
    // A database of the program's own on the server: the test user may make those named
    // vantor_*. The strings' Database= names the shared one.
    const std::wstring own = L"vantor_" + name;
    // WithConnectionValue leaves a string without this key unchanged, which would put the tables
    // outside the program's own database.
    if (ConnectionValue(administrator, L"database").empty() || ConnectionValue(library, L"database").empty())
        return none;
    if (!db.Execute(L"CREATE DATABASE IF NOT EXISTS " + own)) return none;
    db.administrator_ = WithConnectionValue(administrator, L"database", own);
    db.connection_ = WithConnectionValue(library, L"database", own);
    return db;
}

// Takes the variable's string as it stands for both roles and creates no schema or database of its
// own.
Database Database::Node(Engine engine, const wchar_t* variable) {
    Database db;
    db.engine_ = engine;
    db.connection_ = db.administrator_ = Environment(variable);
    return db;
}

bool Database::Execute(const std::wstring& sql, std::wstring* error) { return ExecuteOn(administrator_, sql, error); }

std::wstring Database::LibraryRole() const {
    const std::wstring user = ConnectionValue(connection_, L"uid");
    return engine_ == Engine::MariaDB ? user + L"@" + ConnectionValue(connection_, L"server") : user;
}

void Database::DropTable() {
    Execute(L"DROP TABLE IF EXISTS Fingerprint_T");
    // MariaDB keeps table grants when the table is dropped, so without the revoke a new
    // Fingerprint_T would start with the old rights.
    if (engine_ == Engine::MariaDB && account_ != Account::Administrator) {
        const std::wstring role = LibraryRole();
        const size_t at = role.find(L'@');
        // Fails when there was no grant: nothing to take away.
        Execute(L"REVOKE ALL PRIVILEGES ON Fingerprint_T FROM " + Literal(role.substr(0, at)) + L"@" +
                Literal(role.substr(at + 1)));
    }
}

void Database::GrantToLibrary() {
    if (engine_ == Engine::SQLite || account_ == Account::Administrator) return;
    const std::wstring role = LibraryRole();
    // The role becomes part of the statement text below, so its form is checked before any grant
    // is built.
    ASSERT_TRUE(table_ddl::IsRoleName(engine_, role)) << std::string(role.begin(), role.end());
    const std::wstring database = Value(table_ddl::DatabaseNameQuery(engine_));
    const std::wstring schemaQuery = table_ddl::SchemaNameQuery(engine_);
    const std::wstring schema = schemaQuery.empty() ? L"" : Value(schemaQuery);
    for (const std::wstring& statement : table_ddl::GrantStatements(engine_, role, database, schema)) {
        std::wstring error;
        ASSERT_TRUE(Execute(statement, &error)) << std::string(error.begin(), error.end());
    }
}

// Starts from an empty table each time. A refusedId adds a CHECK that makes the database itself
// reject that ID, so a test can provoke a failed write.
void Database::ResetTable(Key key, const std::wstring& refusedId) {
    DropTable();
    std::wstring error;
    const std::wstring check = refusedId.empty() ? L"" : L", CHECK (ID <> '" + refusedId + L"')";
    ASSERT_TRUE(Execute(table_ddl::CreateTable(engine_, check), &error)) << std::string(error.begin(), error.end());
    // Where the key comes with the table (the primary key on MariaDB), Key::None takes it away.
    const bool keyedByTable = !table_ddl::PairKeyQuery(engine_).empty();
    // Only two cases need a further statement: a unique key the table did not bring, and a key it
    // brought that the test does not want.
    if (key == Key::Unique && !keyedByTable) {
        ASSERT_TRUE(Execute(table_ddl::CreateKey(engine_), &error)) << std::string(error.begin(), error.end());
    } else if (key == Key::None && keyedByTable) {
        ASSERT_TRUE(Execute(L"ALTER TABLE Fingerprint_T DROP PRIMARY KEY", &error))
            << std::string(error.begin(), error.end());
    }
    // Comes last because the grants name the table, which has to exist by now.
    GrantToLibrary();
}

std::wstring Database::Value(const std::wstring& query) { return Session(administrator_).Value(query); }

// An empty table gives 0; a missing table or a failed connection gives -1.
long Database::RowCount() { return Session(administrator_).Number(L"SELECT COUNT(*) FROM Fingerprint_T"); }

void Database::EndOtherSessions() {
    // Run as the administrator, who may see and end the stations' sessions.
    const std::wstring user = Literal(ConnectionValue(connection_, L"uid"));
    // Both branches leave out the session that runs the query, which matters when the
    // administrator and the library log in as the same user.
    if (engine_ == Engine::PostgreSQL) {
        ASSERT_TRUE(
            Execute(L"SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                    L"WHERE usename = " +
                    user + L" AND pid <> pg_backend_pid()"));
        return;
    }
    ASSERT_EQ(engine_, Engine::MariaDB);
    const std::wstring other = L"SELECT ID FROM information_schema.PROCESSLIST WHERE USER = " + user +
                               L" AND ID <> CONNECTION_ID() LIMIT 1";
    // KILL takes one session at a time, so the list is read again after each, until Value finds no
    // row and returns an empty string.
    for (std::wstring id = Value(other); !id.empty(); id = Value(other)) ASSERT_TRUE(Execute(L"KILL " + id));
}

// Rows come ordered by ID and finger, so tests can compare them by position. The columns are read
// from left to right, as many drivers require of SQLGetData.
std::vector<Row> Database::Rows() {
    std::vector<Row> rows;
    Session session(administrator_);
    EXPECT_TRUE(session.Connected()) << std::string(session.Error().begin(), session.Error().end());
    if (!session.Connected()) return rows;
    SQLHSTMT statement = session.Statement();
    const wchar_t* query = L"SELECT ID, Finger, FingerData FROM Fingerprint_T ORDER BY ID, Finger";
    if (!SQL_SUCCEEDED(SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(query)), SQL_NTS))) {
        ADD_FAILURE() << "reading Fingerprint_T failed";
        return rows;
    }
    while (SQL_SUCCEEDED(SQLFetch(statement))) {
        Row row;
        // The ID by pieces: each piece is NUL-terminated, so a full one holds one character less.
        wchar_t id[1024];
        SQLLEN length = 0;
        for (;;) {
            SQLRETURN rc = SQLGetData(statement, 1, SQL_C_WCHAR, id, sizeof(id), &length);
            if (!SQL_SUCCEEDED(rc) || length == SQL_NULL_DATA) break;
            const size_t whole = std::size(id) - 1;
            // The length is what remained before this call, in bytes. An ID of 1500 characters
            // reports 3000 bytes and yields 1023 characters, then reports 954 bytes and yields the
            // last 477.
            const size_t got = (length == SQL_NO_TOTAL || static_cast<size_t>(length) / sizeof(wchar_t) > whole)
                                   ? whole
                                   : static_cast<size_t>(length) / sizeof(wchar_t);
            row.id.append(id, got);
            if (rc == SQL_SUCCESS) break;
        }

        SQLINTEGER finger = 0;
        SQLGetData(statement, 2, SQL_C_SLONG, &finger, 0, &length);
        row.finger = finger;
        unsigned char chunk[4096];
        for (;;) {
            SQLRETURN rc = SQLGetData(statement, 3, SQL_C_BINARY, chunk, sizeof(chunk), &length);
            if (!SQL_SUCCEEDED(rc) || length == SQL_NULL_DATA) break;
            // Binary data has no terminator, so a full chunk counts whole: 5000 bytes arrive as
            // 4096 and then 904.
            size_t got = (length == SQL_NO_TOTAL || length > static_cast<SQLLEN>(sizeof(chunk)))
                             ? sizeof(chunk)
                             : static_cast<size_t>(length);
            row.data.insert(row.data.end(), chunk, chunk + got);
            if (rc == SQL_SUCCESS) break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void Database::Insert(const std::wstring& id, long finger, const std::vector<unsigned char>& data) {
    Session session(administrator_);
    ASSERT_TRUE(session.Connected()) << std::string(session.Error().begin(), session.Error().end());
    SQLHSTMT statement = session.Statement();
    const wchar_t* sql = L"INSERT INTO Fingerprint_T (ID, Finger, FingerData) VALUES (?, ?, ?)";
    // ODBC takes these lengths in bytes, so the ID "ab" has length 4. The bindings below keep the
    // addresses of these variables, which must live until the statement has run.
    SQLLEN idLength = static_cast<SQLLEN>(id.size() * sizeof(wchar_t)), dataLength = static_cast<SQLLEN>(data.size());
    SQLINTEGER number = finger;
    SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 255, 0, const_cast<wchar_t*>(id.c_str()),
                     idLength, &idLength);
    SQLBindParameter(statement, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, nullptr);
    // Empty data still declares a column size of 1, since drivers may refuse a size of 0, while
    // dataLength keeps the real count of 0.
    SQLBindParameter(statement, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                     static_cast<SQLULEN>(data.size() ? data.size() : 1), 0, const_cast<unsigned char*>(data.data()),
                     dataLength, &dataLength);
    SQLRETURN rc = SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(sql)), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "insert failed";
}

void OnEveryDatabase::SetUp() {
    if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world_.Reset();
    // The suite's name ("Databases/Enrollment") names the test program's place on the database.
    std::string suite = testing::UnitTest::GetInstance()->current_test_suite()->name();
    // Without a slash, find returns npos, and adding 1 wraps it to 0, which keeps the whole name.
    // "Databases/Enrollment" ends up as enrollment.db on SQLite and as vantor_enrollment on
    // MariaDB.
    suite = suite.substr(suite.find('/') + 1);
    std::wstring name;
    for (char c : suite) name += static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(c)));
    db_ = Database::For(GetParam(), name, Database::Account::Station);
    if (!db_.Available()) GTEST_SKIP() << "no " << db_.Kind() << " test server";
    db_.ResetTable();
    // Starts as a failure, so a Connect that returns S_OK without setting the status does not
    // pass.
    StatusConnection status = sc_Fail;
    ASSERT_EQ(Connect(db_.ConnectionString(), &status), S_OK);
    ASSERT_EQ(status, sc_Success);
}

}  // namespace test
