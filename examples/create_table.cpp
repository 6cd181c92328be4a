// Set-up tool: creates the table Fingerprint_T, when it does not exist yet, in the database that
// an ADO connection string names. The library itself never creates or alters the table.
//
//   example_create_table.exe "<connection string>"
//
// The statements depend on the database (table_ddl.h), told by the driver or provider named in
// the connection string: ID text compared exactly, Finger integer, FingerData binary, and a
// unique key on (ID, Finger) (on MariaDB and MySQL the primary key; an existing table's unique
// index on the pair serves as well). Exit code 0 when the table and its key exist afterwards; an
// existing table whose ID compares other than exactly is reported and left as it is.
#include <windows.h>
#include <oleauto.h>
#include <initguid.h>
#include <adoid.h>
#include <adoint.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>

#include "table_ddl.h"

using Microsoft::WRL::ComPtr;

namespace {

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

// The text of the first field of the first row of `query`; empty when there is none.
HRESULT QueryText(_ADOConnection* connection, const std::wstring& query, std::wstring* text) {
    BSTR sql = SysAllocString(query.c_str());
    VARIANT affected, index, value;
    VariantInit(&affected);
    VariantInit(&index);
    VariantInit(&value);
    ComPtr<_ADORecordset> rows;
    ComPtr<ADOFields> fields;
    ComPtr<ADOField> field;
    VARIANT_BOOL end = VARIANT_TRUE;
    V_VT(&index) = VT_I4;
    V_I4(&index) = 0;
    HRESULT hr = connection->Execute(sql, &affected, adCmdText, &rows);
    SysFreeString(sql);
    if (SUCCEEDED(hr) && rows) hr = rows->get_EOF(&end);
    if (SUCCEEDED(hr) && rows && !end) hr = rows->get_Fields(&fields);
    if (SUCCEEDED(hr) && fields) hr = fields->get_Item(index, &field);
    if (SUCCEEDED(hr) && field) hr = field->get_Value(&value);
    if (SUCCEEDED(hr) && V_VT(&value) == VT_BSTR && V_BSTR(&value)) *text = V_BSTR(&value);
    VariantClear(&value);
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
    const table_ddl::Engine engine = table_ddl::EngineOf(connectionString);
    hr = ExecuteStatement(connection.Get(), table_ddl::CreateTable(engine));
    int code = FAILED(hr) ? Report(L"CREATE TABLE Fingerprint_T", hr) : 0;
    const std::wstring collationQuery = table_ddl::IdCollationQuery(engine);
    std::wstring collation;
    if (code == 0 && !collationQuery.empty()) {
        if (FAILED(hr = QueryText(connection.Get(), collationQuery, &collation))) {
            code = Report(L"reading the collation of Fingerprint_T.ID", hr);
        } else if (!table_ddl::ComparesExactly(engine, collation)) {
            fwprintf(
                stderr,
                L"create_table: Fingerprint_T exists and its ID has the collation %ls, which takes "
                L"IDs that differ in case or in trailing spaces for one person; change it first (docs/database.md, "
                L"\"Checking an existing table\")\n",
                collation.c_str());
            code = 1;
        }
    }
    // Where the key cannot be made only if it is missing, an existing one is looked for first.
    const std::wstring keyQuery = table_ddl::PairKeyQuery(engine);
    std::wstring existingKey;
    if (code == 0 && !keyQuery.empty() && FAILED(hr = QueryText(connection.Get(), keyQuery, &existingKey)))
        code = Report(L"reading the keys of Fingerprint_T", hr);
    if (code == 0 && existingKey.empty() &&
        FAILED(hr = ExecuteStatement(connection.Get(), table_ddl::CreateKey(engine))))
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
