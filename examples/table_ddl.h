// The statements that make Fingerprint_T, in the dialect of each database (docs/database.md
// explains each choice). Used by the set-up tool (create_table.cpp); copy both files together.
//
// Two things hold on every database:
//   - ID compares exactly: "alice", "Alice", "alice " and the decomposed form of "Zoë" are four
//     different people. SQLite and PostgreSQL compare text that way by default; MariaDB and MySQL
//     need a binary NO PAD collation on the column, SQL Server a _BIN2 one (whose "=" still ignores
//     trailing spaces: there such IDs cannot be told apart).
//   - (ID, Finger) is a unique key, so that two stations enrolling the same pair at once cannot
//     both store it; the key's index also serves the library's look-ups and its ordered snapshot.
//     On MariaDB and MySQL it is the table's primary key: replicated clusters (Galera, Group
//     Replication) refuse writes to a table without one.
#pragma once

#include <cwctype>
#include <string>
#include <vector>

namespace table_ddl {

enum class Engine { SQLite, PostgreSQL, MariaDB, MySQL, SqlServer };

// One key=value pair of a connection string: the key in lower case without spaces, the value as
// written (braces included), and where the pair starts and ends (before its ';').
struct ConnectionPair {
    std::wstring key, value;
    size_t begin = 0, end = 0;
};

inline std::vector<ConnectionPair> ConnectionPairs(const std::wstring& connectionString) {
    std::vector<ConnectionPair> pairs;
    for (size_t at = 0; at < connectionString.size();) {
        const size_t equals = connectionString.find(L'=', at);
        if (equals == std::wstring::npos) break;
        ConnectionPair pair;
        pair.begin = at;
        for (size_t i = at; i < equals; ++i)
            if (!std::iswspace(connectionString[i]))
                pair.key += static_cast<wchar_t>(std::towlower(connectionString[i]));
        size_t end = equals + 1;
        while (end < connectionString.size() && std::iswspace(connectionString[end])) ++end;
        if (end < connectionString.size() && connectionString[end] == L'{')
            end = connectionString.find(L'}', end);  // a braced value may hold ';'
        end = connectionString.find(L';', end == std::wstring::npos ? connectionString.size() : end);
        if (end == std::wstring::npos) end = connectionString.size();
        pair.value = connectionString.substr(equals + 1, end - equals - 1);
        pair.end = end;
        pairs.push_back(std::move(pair));
        at = end + 1;
    }
    return pairs;
}

// The engine, told by the driver or provider that an ADO connection string names (only those
// two values: a file path or a database name may contain any word); SQLite when none of the
// others is named.
inline Engine EngineOf(const std::wstring& connectionString) {
    std::wstring named;  // the Driver= and Provider= values, lower case
    for (const ConnectionPair& pair : ConnectionPairs(connectionString))
        if (pair.key == L"driver" || pair.key == L"provider") named += pair.value + L";";
    for (wchar_t& c : named) c = static_cast<wchar_t>(std::towlower(c));
    const auto names = [&](const wchar_t* word) { return named.find(word) != std::wstring::npos; };
    if (names(L"postgres")) return Engine::PostgreSQL;
    if (names(L"mariadb")) return Engine::MariaDB;
    if (names(L"mysql")) return Engine::MySQL;
    if (names(L"sqloledb") || names(L"msoledbsql") || names(L"sql server") || names(L"sqlncli"))
        return Engine::SqlServer;
    return Engine::SQLite;
}

// CREATE TABLE unless the table exists. `constraints`, when given, is added to the column list
// (", CHECK (...)"): a client's table may carry rules of its own.
inline std::wstring CreateTable(Engine engine, const std::wstring& constraints = L"") {
    switch (engine) {
    case Engine::PostgreSQL:
        return L"CREATE TABLE IF NOT EXISTS Fingerprint_T "
               L"(ID varchar(255) NOT NULL, Finger integer NOT NULL, FingerData bytea" +
               constraints + L")";
    case Engine::MariaDB:
        return L"CREATE TABLE IF NOT EXISTS Fingerprint_T "
               L"(ID varchar(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL, "
               L"Finger integer NOT NULL, FingerData longblob, PRIMARY KEY (ID, Finger)" +
               constraints + L") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin";
    case Engine::MySQL:
        return L"CREATE TABLE IF NOT EXISTS Fingerprint_T "
               L"(ID varchar(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_bin NOT NULL, "
               L"Finger integer NOT NULL, FingerData longblob, PRIMARY KEY (ID, Finger)" +
               constraints + L") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_bin";
    case Engine::SqlServer:
        return L"IF OBJECT_ID(N'Fingerprint_T', N'U') IS NULL CREATE TABLE Fingerprint_T "
               L"(ID nvarchar(255) COLLATE Latin1_General_100_BIN2 NOT NULL, Finger int NOT NULL, "
               L"FingerData varbinary(max)" +
               constraints + L")";
    case Engine::SQLite:
        break;
    }
    return L"CREATE TABLE IF NOT EXISTS Fingerprint_T "
           L"(ID varchar(255) NOT NULL, Finger integer NOT NULL, FingerData BLOB" +
           constraints + L")";
}

// The unique key on (ID, Finger) for a table made without it. On SQLite, PostgreSQL and SQL
// Server it is made unless an index of that name exists, and the set-up tool always runs it; on
// MariaDB and MySQL, where CreateTable declares the key as the primary key, it is run only on an
// older table that PairKeyQuery finds without one (a table made by earlier versions of the tool
// with a unique index, or with no key, is accepted as it is or gets the index). It fails on a
// table that already holds a pair twice (docs/database.md: finding and removing duplicates).
inline std::wstring CreateKey(Engine engine) {
    switch (engine) {
    case Engine::MariaDB:
    case Engine::MySQL:
        return L"CREATE UNIQUE INDEX Fingerprint_T_Pair ON Fingerprint_T (ID, Finger)";
    case Engine::SqlServer:
        return L"IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'Fingerprint_T_Pair' "
               L"AND object_id = OBJECT_ID(N'Fingerprint_T')) "
               L"CREATE UNIQUE INDEX Fingerprint_T_Pair ON Fingerprint_T (ID, Finger)";
    default:
        return L"CREATE UNIQUE INDEX IF NOT EXISTS Fingerprint_T_Pair ON Fingerprint_T (ID, Finger)";
    }
}

// A query whose one value is the name of a unique key on exactly (ID, Finger) of the existing
// table ("PRIMARY" for the primary key), and no row when it has none: MariaDB and MySQL, which
// cannot make an index only if it is missing; empty elsewhere.
inline std::wstring PairKeyQuery(Engine engine) {
    switch (engine) {
    case Engine::MariaDB:
    case Engine::MySQL:
        return L"SELECT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
               L"AND TABLE_NAME = 'Fingerprint_T' AND NON_UNIQUE = 0 GROUP BY INDEX_NAME "
               L"HAVING GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) = 'ID,Finger' LIMIT 1";
    default:
        return L"";
    }
}

// A query whose one value is the collation of the existing table's ID column, where the
// database's defaults do not compare exactly (MariaDB, MySQL, SQL Server); empty elsewhere. A
// table made before, with the defaults, would take "Alice" for "alice".
inline std::wstring IdCollationQuery(Engine engine) {
    switch (engine) {
    case Engine::MariaDB:
    case Engine::MySQL:
        return L"SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
               L"AND TABLE_NAME = 'Fingerprint_T' AND COLUMN_NAME = 'ID'";
    case Engine::SqlServer:
        return L"SELECT collation_name FROM sys.columns "
               L"WHERE object_id = OBJECT_ID(N'Fingerprint_T') AND name = N'ID'";
    default:
        return L"";
    }
}

// Whether that collation compares IDs exactly (binary, and on MariaDB and MySQL NO PAD).
inline bool ComparesExactly(Engine engine, const std::wstring& collation) {
    const auto endsWith = [&](const std::wstring& end) {
        return collation.size() >= end.size() && collation.compare(collation.size() - end.size(), end.size(), end) == 0;
    };
    switch (engine) {
    case Engine::MariaDB:
        return collation == L"utf8mb4_nopad_bin";
    case Engine::MySQL:
        return collation == L"utf8mb4_0900_bin";
    case Engine::SqlServer:
        return endsWith(L"_BIN2");
    default:
        return true;
    }
}

// ---- A stations' role and removing a person (docs/database.md, "Keeping the templates safe") ----

// Whether `role` may stand in a GRANT as it is: an identifier (a letter or '_', then letters,
// digits and '_', at most 63 in all), on MariaDB and MySQL optionally followed by @host (letters,
// digits and . - _ % :), an account of that host. Nothing else is ever pasted into the statements.
inline bool IsRoleName(Engine engine, const std::wstring& role) {
    const size_t at = role.find(L'@');
    const std::wstring name = role.substr(0, at);
    const auto ascii = [](wchar_t c) { return c < 128 && (std::iswalnum(c) || c == L'_'); };
    if (name.empty() || name.size() > 63 || std::iswdigit(name[0])) return false;
    for (wchar_t c : name)
        if (!ascii(c)) return false;
    if (at == std::wstring::npos) return true;
    if (engine != Engine::MariaDB && engine != Engine::MySQL) return false;
    const std::wstring host = role.substr(at + 1);
    if (host.empty() || host.size() > 255) return false;
    for (wchar_t c : host)
        if (!ascii(c) && c != L'.' && c != L'-' && c != L'%' && c != L':') return false;
    return true;
}

// Queries whose one value names the database, and the schema, that the connection works in (where
// Fingerprint_T is): what GrantStatements needs. No schema on MariaDB and MySQL (the database is
// it); neither on SQLite.
inline std::wstring DatabaseNameQuery(Engine engine) {
    switch (engine) {
    case Engine::PostgreSQL:
        return L"SELECT current_database()";
    case Engine::MariaDB:
    case Engine::MySQL:
        return L"SELECT DATABASE()";
    case Engine::SqlServer:
        return L"SELECT DB_NAME()";
    case Engine::SQLite:
        break;
    }
    return L"";
}
inline std::wstring SchemaNameQuery(Engine engine) {
    switch (engine) {
    case Engine::PostgreSQL:
        return L"SELECT current_schema()";
    case Engine::SqlServer:
        return L"SELECT SCHEMA_NAME()";
    default:
        return L"";
    }
}

// A name the server reported, as a quoted identifier of its dialect.
inline std::wstring QuotedName(Engine engine, const std::wstring& name) {
    const wchar_t open = engine == Engine::SqlServer ? L'[' : (engine == Engine::PostgreSQL ? L'"' : L'`');
    const wchar_t close = engine == Engine::SqlServer ? L']' : open;
    std::wstring quoted(1, open);
    for (wchar_t c : name) {
        quoted += c;
        if (c == close) quoted += c;
    }
    return quoted + close;
}

// The statements that give a stations' role (IsRoleName) what the library needs and no more:
// SELECT and INSERT on Fingerprint_T, and on PostgreSQL CONNECT on the database and USAGE on the
// schema. Nothing on SQLite, which has no roles (the file's access rights decide).
inline std::vector<std::wstring> GrantStatements(Engine engine, const std::wstring& role, const std::wstring& database,
                                                 const std::wstring& schema) {
    switch (engine) {
    case Engine::PostgreSQL:
        return {L"GRANT CONNECT ON DATABASE " + QuotedName(engine, database) + L" TO " + role,
                L"GRANT USAGE ON SCHEMA " + QuotedName(engine, schema) + L" TO " + role,
                L"GRANT SELECT, INSERT ON " + QuotedName(engine, schema) + L".Fingerprint_T TO " + role};
    case Engine::MariaDB:
    case Engine::MySQL: {
        const size_t at = role.find(L'@');
        const std::wstring account = at == std::wstring::npos
                                         ? role
                                         : L"'" + role.substr(0, at) + L"'@'" + role.substr(at + 1) + L"'";
        return {L"GRANT SELECT, INSERT ON " + QuotedName(engine, database) + L".Fingerprint_T TO " + account};
    }
    case Engine::SqlServer:
        return {L"GRANT SELECT, INSERT ON " + QuotedName(engine, schema) + L".Fingerprint_T TO " + role};
    case Engine::SQLite:
        break;
    }
    return {};
}

// Deletes every row of one ID, every finger: each '?' is bound to the ID. Where the column's
// collation may take IDs that differ in case or trailing spaces for one (MariaDB, MySQL and SQL
// Server tables not made by this tool), the stored bytes must also equal the ID's.
inline std::wstring RemoveStatement(Engine engine) {
    switch (engine) {
    case Engine::MariaDB:
    case Engine::MySQL:
        return L"DELETE FROM Fingerprint_T WHERE ID = ? AND CAST(ID AS BINARY) = CAST(? AS BINARY)";
    case Engine::SqlServer:
        return L"DELETE FROM Fingerprint_T WHERE ID = ? AND CAST(ID AS varbinary(510)) = CAST(? AS varbinary(510))";
    default:
        return L"DELETE FROM Fingerprint_T WHERE ID = ?";
    }
}

}  // namespace table_ddl
