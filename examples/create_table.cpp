// Set-up tool: creates the table Fingerprint_T, when it does not exist yet, in the database that
// an ADO connection string names. The library itself never creates or alters the table.
//
//   example_create_table.exe "<connection string>"
//
// The statements depend on the database (table_ddl.h), told by the driver or provider named in
// the connection string: ID text compared exactly, Finger integer, FingerData binary, and a
// unique key on (ID, Finger). Exit code 0 when the table and its key exist afterwards.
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
    const std::wstring key = table_ddl::CreateKey(engine);
    if (code == 0 && !key.empty() && FAILED(hr = ExecuteStatement(connection.Get(), key)))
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
