// The databases the store tests run on, reached through ODBC directly, so that what the library
// stored is read back by a path of its own: an SQLite file in the build tree, and the test
// PostgreSQL server (VANTOR_PG) in a schema of each test program's own.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace test {

struct Row {
    std::wstring id;
    long finger = 0;
    std::vector<unsigned char> data;
};

class Database {
public:
    // `name` keeps test programs apart: the SQLite file's name, the PostgreSQL schema's.
    static Database Sqlite(const std::wstring& name);
    static Database Postgres(const std::wstring& name);  // Available() is false without VANTOR_PG

    bool Available() const { return !connection_.empty(); }
    const std::wstring& ConnectionString() const { return connection_; }
    const wchar_t* Kind() const { return kind_; }

    // Fingerprint_T dropped and made again, empty; with `refusedId`, a table that refuses rows
    // with that ID (so that storing one fails).
    void ResetTable(const std::wstring& refusedId = L"");
    void DropTable();
    // Runs one statement; false (with the driver's text in `error`) when it fails.
    bool Execute(const std::wstring& sql, std::wstring* error = nullptr);
    // Every row of Fingerprint_T, ordered by ID then Finger.
    std::vector<Row> Rows();
    // A row written behind the library's back, e.g. a duplicate or a broken template.
    void Insert(const std::wstring& id, long finger, const std::vector<unsigned char>& data);

private:
    std::wstring connection_;
    std::wstring blobType_;
    std::wstring schema_;
    const wchar_t* kind_ = L"";
};

// The Linux path of a file in the build tree (the ODBC driver runs on the host).
std::wstring BuildTreePath(const std::wstring& name);

}  // namespace test
