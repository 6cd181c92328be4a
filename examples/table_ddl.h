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

namespace table_ddl {

enum class Engine { SQLite, PostgreSQL, MariaDB, MySQL, SqlServer };

// The engine, told by the driver or provider that an ADO connection string names (only those
// two values: a file path or a database name may contain any word); SQLite when none of the
// others is named.
inline Engine EngineOf(const std::wstring& connectionString) {
    std::wstring named;  // the Driver= and Provider= values, lower case
    for (size_t at = 0; at < connectionString.size();) {
        const size_t equals = connectionString.find(L'=', at);
        if (equals == std::wstring::npos) break;
        std::wstring key;
        for (size_t i = at; i < equals; ++i)
            if (!std::iswspace(connectionString[i])) key += static_cast<wchar_t>(std::towlower(connectionString[i]));
        size_t end = equals + 1;
        while (end < connectionString.size() && std::iswspace(connectionString[end])) ++end;
        if (end < connectionString.size() && connectionString[end] == L'{')
            end = connectionString.find(L'}', end);  // a braced value may hold ';'
        end = connectionString.find(L';', end == std::wstring::npos ? connectionString.size() : end);
        if (end == std::wstring::npos) end = connectionString.size();
        if (key == L"driver" || key == L"provider")
            named += connectionString.substr(equals + 1, end - equals - 1) + L";";
        at = end + 1;
    }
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

}  // namespace table_ddl
