// Set-up tool: creates the table Fingerprint_T, when it does not exist yet, in the database that
// an ADO connection string names. The library itself never creates or alters the table.
//
//   example_create_table.exe "<connection string>"
//
// The column types depend on the database: ID text, Finger integer, FingerData binary (BLOB in
// SQLite, bytea in PostgreSQL, VARBINARY(MAX) in SQL Server). The engine is told by the driver or
// provider named in the connection string. An index on (ID, Finger) keeps enrollment fast in a
// large table. Exit code 0 when the table and its index exist afterwards.
#include <windows.h>
#include <oleauto.h>
#include <initguid.h>
#include <adoid.h>
#include <adoint.h>
#include <wrl/client.h>

#include <cstdio>
#include <cwctype>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

std::wstring Lower(const wchar_t* text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    return lower;
}

// The statement that creates the table unless it exists, in the dialect of the database.
std::wstring CreateStatement(const wchar_t* connectionString) {
    const std::wstring lower = Lower(connectionString);
    if (lower.find(L"postgres") != std::wstring::npos)
        return L"CREATE TABLE IF NOT EXISTS Fingerprint_T "
               L"(ID varchar(255) NOT NULL, Finger integer NOT NULL, FingerData bytea)";
    if (lower.find(L"sqloledb") != std::wstring::npos || lower.find(L"msoledbsql") != std::wstring::npos ||
        lower.find(L"sql server") != std::wstring::npos || lower.find(L"sqlncli") != std::wstring::npos)
        return L"IF OBJECT_ID(N'Fingerprint_T', N'U') IS NULL CREATE TABLE Fingerprint_T "
               L"(ID nvarchar(255) NOT NULL, Finger int NOT NULL, FingerData varbinary(max))";
    return L"CREATE TABLE IF NOT EXISTS Fingerprint_T "
           L"(ID varchar(255) NOT NULL, Finger integer NOT NULL, FingerData BLOB)";
}

// The unique key on (ID, Finger): the database refuses a pair that another station stored since
// this one checked it (the library then reports r_FpIdAlreadyExist). The existence check and the
// insert set's query look rows up by it, and the candidate snapshot is read in its order. Its own
// name, not that of the plain index earlier versions made, so that an existing table gets it.
std::wstring IndexStatement(const wchar_t* connectionString) {
    const std::wstring lower = Lower(connectionString);
    if (lower.find(L"sqloledb") != std::wstring::npos || lower.find(L"msoledbsql") != std::wstring::npos ||
        lower.find(L"sql server") != std::wstring::npos || lower.find(L"sqlncli") != std::wstring::npos)
        return L"IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'Fingerprint_T_Pair') "
               L"CREATE UNIQUE INDEX Fingerprint_T_Pair ON Fingerprint_T (ID, Finger)";
    return L"CREATE UNIQUE INDEX IF NOT EXISTS Fingerprint_T_Pair ON Fingerprint_T (ID, Finger)";
}

HRESULT ExecuteStatement(_ADOConnection* connection, const std::wstring& statement) {
    BSTR sql = SysAllocString(statement.c_str());
    VARIANT affected;
    VariantInit(&affected);
    HRESULT hr = connection->Execute(sql, &affected,
                                     static_cast<long>(adCmdText) | static_cast<long>(adExecuteNoRecords), nullptr);
    SysFreeString(sql);
    VariantClear(&affected);
    return hr;
}

// Prints what failed with the data-access layer's own description (which never carries the
// connection string's password), and returns the exit code.
int Report(const wchar_t* what, HRESULT hr) {
    std::wstring detail;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description)) && description) detail = description;
        SysFreeString(description);
    }
    fwprintf(stderr, L"create_table: %ls failed (0x%08lX)%ls%ls\n", what, static_cast<unsigned long>(hr),
             detail.empty() ? L"" : L": ", detail.c_str());
    return 1;
}

int Run(const wchar_t* connectionString) {
    ComPtr<_ADOConnection> connection;
    HRESULT hr = CoCreateInstance(CLSID_CADOConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADOConnection,
                                  reinterpret_cast<void**>(connection.GetAddressOf()));
    if (FAILED(hr)) return Report(L"creating ADODB.Connection", hr);
    hr = connection->put_ConnectionTimeout(25);
    if (FAILED(hr)) return Report(L"Connection.ConnectionTimeout", hr);
    BSTR text = SysAllocString(connectionString);
    BSTR empty = SysAllocString(L"");
    hr = connection->Open(text, empty, empty, adConnectUnspecified);
    SysFreeString(text);
    if (FAILED(hr)) {
        SysFreeString(empty);
        return Report(L"Connection.Open", hr);
    }

    SysFreeString(empty);
    hr = ExecuteStatement(connection.Get(), CreateStatement(connectionString));
    int code = FAILED(hr) ? Report(L"CREATE TABLE Fingerprint_T", hr) : 0;
    if (code == 0 && FAILED(hr = ExecuteStatement(connection.Get(), IndexStatement(connectionString))))
        code = Report(L"CREATE UNIQUE INDEX Fingerprint_T_Pair (a pair stored twice? see docs/database.md)", hr);
    connection->Close();
    if (code == 0) wprintf(L"Fingerprint_T is ready.\n");
    return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: example_create_table \"<ADO connection string>\"\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    int code = Run(argv[1]);
    CoUninitialize();
    return code;
}
