// Keeping the templates safe (docs/database.md) on the test servers: what a stations' role may
// do, its connection encrypted with the server's certificate verified, its password kept out of
// the connection string, refusals that say why without the password, and the set-up tool's
// --grant and --remove.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/com_test.h"
#include "support/database.h"
#include "support/library.h"
#include "support/setup_tool.h"

namespace {

using test::Database;
using test::Engine;
using Account = Database::Account;

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The connection string without the pairs of `keys` (lower case), then `extra` appended.
std::wstring Without(const std::wstring& connection, std::initializer_list<const wchar_t*> keys,
                     const std::wstring& extra = L"") {
    std::wstring kept;
    for (const table_ddl::ConnectionPair& pair : table_ddl::ConnectionPairs(connection))
        if (std::none_of(keys.begin(), keys.end(), [&](const wchar_t* key) { return pair.key == key; }))
            kept += connection.substr(pair.begin, pair.end - pair.begin) + L";";
    return kept + extra;
}

class Stations : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
    }

    // The program's table, empty, and the library on this thread connected as `account`.
    Database Connected(Account account) {
        Database db = Database::For(GetParam(), L"security", account);
        EXPECT_TRUE(db.Available()) << "VANTOR_PG_* and VANTOR_MARIADB_* name the test servers' roles";
        if (!db.Available()) return db;
        db.ResetTable();
        StatusConnection status = sc_Fail;
        EXPECT_EQ(test::Connect(db.ConnectionString(), &status), S_OK) << Narrow(test::ErrorDescription());
        EXPECT_EQ(status, sc_Success);
        return db;
    }

    // One enrollment, then one identification that finds it, through the thread's connection.
    static void EnrollsAndIdentifies(const std::wstring& id) {
        test::Enroller enroller;
        EXPECT_EQ(enroller.Enroll(id, Fn_RightIndex), r_OK);
        test::Identifier identifier;
        const test::Identifier::Outcome outcome = identifier.Identify(id, Fn_RightIndex);
        EXPECT_EQ(outcome.status, v_OK);
        EXPECT_EQ(outcome.matches, (std::vector<std::pair<std::wstring, long>>{{id, Fn_RightIndex}}));
    }

    test::ReaderWorld world_;
};

// The library needs SELECT and INSERT on Fingerprint_T and nothing more; the stations' role has
// only those, and its password is checked.
TEST_P(Stations, TheStationsRoleReadsAndAddsButChangesRemovesAndRedefinesNothing) {
    Database db = Connected(Account::Station);
    if (HasFatalFailure() || !db.Available()) return;
    EnrollsAndIdentifies(L"station-1");
    const struct {
        const char* what;
        std::wstring sql;
        bool allowed;
    } cases[] = {
        {"read", L"SELECT COUNT(*) FROM Fingerprint_T", true},
        {"add", L"INSERT INTO Fingerprint_T (ID, Finger, FingerData) VALUES ('station-2', 1, NULL)", true},
        {"change", L"UPDATE Fingerprint_T SET Finger = 9", false},
        {"remove", L"DELETE FROM Fingerprint_T", false},
        {"empty", L"TRUNCATE TABLE Fingerprint_T", false},
        {"drop", L"DROP TABLE Fingerprint_T", false},
        {"alter", L"ALTER TABLE Fingerprint_T ADD COLUMN Extra integer", false},
        {"index", L"CREATE INDEX Station_I ON Fingerprint_T (Finger)", false},
        {"create", L"CREATE TABLE Station_T (x integer)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring error;
        EXPECT_EQ(test::ExecuteOn(db.ConnectionString(), c.sql, &error), c.allowed) << Narrow(error);
        // SQLSTATE class 42: the privilege is missing (42501 on PostgreSQL, 42000 on MariaDB).
        if (!c.allowed) {
            EXPECT_EQ(error.substr(0, 2), L"42") << Narrow(error);
        }
    }
    const std::vector<test::Row> rows = db.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, L"station-1");
    EXPECT_EQ(rows[0].finger, Fn_RightIndex);
    EXPECT_GT(rows[0].data.size(), 16u);
}

// No password in the string: the driver finds it in the client's file (PostgreSQL's password
// file, MariaDB's option file), and the library passes it no user or password of its own.
TEST_P(Stations, ThePasswordMayComeFromTheClientsPasswordFile) {
    Database db = Connected(Account::PasswordFile);
    if (HasFatalFailure() || !db.Available()) return;
    EXPECT_EQ(test::ConnectionValue(db.ConnectionString(), L"pwd"), L"");
    EnrollsAndIdentifies(L"file-1");
}

// The TLS role is let in over TLS only (the refusals below show it), so a station that enrolls
// and identifies through it was encrypted, with the server's certificate verified.
TEST_P(Stations, AVerifiedTlsConnectionEnrollsAndIdentifies) {
    Database db = Connected(Account::Tls);
    if (HasFatalFailure() || !db.Available()) return;
    EnrollsAndIdentifies(L"tls-1");
}

// A refused connection says why, in the driver's words, and never with the password.
TEST_P(Stations, RefusedConnectionsSayWhyWithoutThePassword) {
    const bool postgres = GetParam() == Engine::PostgreSQL;
    const Database station = Database::For(GetParam(), L"security", Account::Station);
    const Database tls = Database::For(GetParam(), L"security", Account::Tls);
    const Database untrusted = Database::For(GetParam(), L"security", Account::Untrusted);
    ASSERT_TRUE(station.Available() && tls.Available() && untrusted.Available());
    const struct {
        const char* what;
        std::wstring connection;
        const wchar_t* says;
    } cases[] = {
        {"a wrong password", Without(station.ConnectionString(), {L"pwd"}, L"Pwd=Wrong-Pw-1"),
         postgres ? L"password authentication failed" : L"Access denied"},
        {"the TLS role without TLS",
         Without(tls.ConnectionString(), {L"sslmode", L"pqopt", L"sslverify", L"sslca"},
                 postgres ? L"SSLmode=disable" : L""),
         postgres ? L"no encryption" : L"Access denied"},
        {"a certificate that the trusted authority did not sign", untrusted.ConnectionString(),
         postgres ? L"certificate verify failed" : L"TLS/SSL error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatusConnection status = sc_Fail;
        EXPECT_TRUE(FAILED(test::Connect(c.connection, &status)));
        const std::wstring description = test::ErrorDescription();
        EXPECT_NE(description.find(c.says), std::wstring::npos) << Narrow(description);
        const std::wstring password = test::ConnectionValue(c.connection, L"pwd");
        ASSERT_FALSE(password.empty());
        EXPECT_EQ(description.find(password), std::wstring::npos) << Narrow(description);
    }
}

// --grant prints what an administrator runs: afterwards the role enrolls and identifies, and
// still cannot delete. It never takes anything but a role name into a statement.
TEST_P(Stations, TheSetUpToolsGrantsAreWhatAStationNeeds) {
    Database db = Database::For(GetParam(), L"security_grant", Account::Station);
    ASSERT_TRUE(db.Available());
    db.DropTable();  // and every grant on it
    ASSERT_EQ(test::RunSetUpTool({db.AdministratorString()}), 0u);
    const std::wstring station = db.ConnectionString(), count = L"SELECT COUNT(*) FROM Fingerprint_T";
    std::wstring error;
    ASSERT_FALSE(test::ExecuteOn(station, count, &error)) << "granted before --grant";

    std::string printed;
    ASSERT_EQ(test::RunSetUpTool({L"--grant", db.LibraryRole(), db.AdministratorString()}, &printed), 0u);
    int statements = 0;
    for (size_t at = 0, end; (end = printed.find(';', at)) != std::string::npos; at = end + 1, ++statements)
        ASSERT_TRUE(db.Execute(Widen(printed.substr(at, end - at)), &error)) << printed << Narrow(error);
    EXPECT_GT(statements, 0) << printed;
    ASSERT_EQ(test::Connect(station), S_OK) << Narrow(test::ErrorDescription());
    EnrollsAndIdentifies(L"granted-1");
    EXPECT_FALSE(test::ExecuteOn(station, L"DELETE FROM Fingerprint_T", &error));
    EXPECT_EQ(db.Rows().size(), 1u);

    for (const wchar_t* role : {L"x; DROP TABLE Fingerprint_T", L"o'neil", L"1abc", L"a b", L"", L"ann@%' OR '"}) {
        SCOPED_TRACE(Narrow(role));
        printed.clear();
        EXPECT_EQ(test::RunSetUpTool({L"--grant", role, db.AdministratorString()}, &printed), 2u);
        EXPECT_EQ(printed, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Stations, testing::ValuesIn(test::kServerEngines), test::EngineTestName);

// --remove deletes every finger of exactly one ID, the ID bound as a parameter, also on a table
// whose collation takes "alice", "Alice" and "alice " for one ID (a MariaDB table not made by the
// set-up tool, in the server's default collation).
class Removal : public testing::TestWithParam<Engine> {};

// SQLite has no roles: --grant says so and prints no statement.
TEST(SetUpTool, GrantOnSqliteSaysThereAreNoRoles) {
    std::string printed;
    EXPECT_EQ(test::RunSetUpTool({L"--grant", L"station", Database::Sqlite(L"security_grant").ConnectionString()},
                                 &printed),
              1u);
    EXPECT_EQ(printed, "");
}

TEST_P(Removal, RemoveDeletesExactlyOneIdsRowsAndSaysHowMany) {
    Database db = Database::For(GetParam(), L"security_remove");
    if (!db.Available()) GTEST_SKIP() << "no " << db.Kind() << " test server";
    std::vector<std::wstring> tables = {L""};  // the set-up tool's
    if (GetParam() == Engine::MariaDB)
        tables.push_back(
            L"CREATE TABLE Fingerprint_T (ID varchar(255) NOT NULL, Finger integer NOT NULL, "
            L"FingerData longblob)");
    for (const std::wstring& table : tables) {
        SCOPED_TRACE(table.empty() ? "the set-up tool's table" : "a table in the server's default collation");
        if (table.empty()) {
            db.ResetTable();
        } else {
            db.DropTable();
            ASSERT_TRUE(db.Execute(table));
        }
        for (long finger : {1L, 2L, 3L}) db.Insert(L"alice", finger, {1});
        for (const wchar_t* other : {L"Alice", L"alice ", L"bob", L"o'neil"}) db.Insert(other, 1, {2});
        const struct {
            const wchar_t* id;
            const char* says;
            std::vector<std::wstring> left;
        } steps[] = {
            {L"alice", "3 rows removed", {L"Alice", L"alice ", L"bob", L"o'neil"}},
            {L"alice", "0 rows removed", {L"Alice", L"alice ", L"bob", L"o'neil"}},
            {L"o'neil", "1 rows removed", {L"Alice", L"alice ", L"bob"}},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(Narrow(step.id));
            std::string printed;
            EXPECT_EQ(test::RunSetUpTool({L"--remove", step.id, db.AdministratorString()}, &printed), 0u);
            EXPECT_NE(printed.find(step.says), std::string::npos) << printed;
            std::vector<std::wstring> left;
            for (const test::Row& row : db.Rows()) left.push_back(row.id);
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, step.left);
        }
    }
}

VANTOR_ON_EVERY_DATABASE(Removal);

}  // namespace
