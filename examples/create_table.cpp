// Set-up tool: creates the table Fingerprint_T, when it does not exist yet, in the database that
// an ADO connection string names. The library itself never creates or alters the table.
//
//   example_create_table.exe "<connection string>"
//   example_create_table.exe --check "<connection string>"
//
// The statements depend on the database (table_ddl.h), told by the driver or provider named in
// the connection string: ID text compared exactly, Finger integer, FingerData binary, and a
// unique key on (ID, Finger). Exit code 0 when the table and its key exist afterwards; an
// existing table whose ID compares other than exactly is reported and left as it is.
//
// --check lists the rows whose FingerData the reader SDK does not import (one such row ends every
// identification with v_VerFailed): ID and Finger of each, tab-separated, in the order of the
// identification's walk (ID, then Finger), then their count. It changes nothing and needs the
// reader SDK on the machine where it runs. Exit code 0 when every row imports, 4 when some do
// not, 1 when the check could not be made.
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

// Opens `connection` on the database that `connectionString` names: 0, or the exit code of the
// reported failure.
int Open(const wchar_t* connectionString, ComPtr<_ADOConnection>* connection) {
    HRESULT hr = CoCreateInstance(CLSID_CADOConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADOConnection,
                                  reinterpret_cast<void**>(connection->GetAddressOf()));
    if (FAILED(hr)) return Report(L"creating ADODB.Connection", hr);
    hr = (*connection)->put_ConnectionTimeout(25);
    if (FAILED(hr)) return Report(L"Connection.ConnectionTimeout", hr);
    BSTR text = SysAllocString(connectionString);
    BSTR empty = SysAllocString(L"");
    hr = (*connection)->Open(text, empty, empty, adConnectUnspecified);
    SysFreeString(text);
    SysFreeString(empty);
    return FAILED(hr) ? Report(L"Connection.Open", hr) : 0;
}

int Run(const wchar_t* connectionString) {
    ComPtr<_ADOConnection> connection;
    if (int code = Open(connectionString, &connection)) return code;
    const table_ddl::Engine engine = table_ddl::EngineOf(connectionString);
    HRESULT hr = ExecuteStatement(connection.Get(), table_ddl::CreateTable(engine));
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
    const std::wstring key = table_ddl::CreateKey(engine);
    if (code == 0 && !key.empty() && FAILED(hr = ExecuteStatement(connection.Get(), key)))
        code = Report(L"CREATE UNIQUE INDEX Fingerprint_T_Pair (a pair stored twice? see docs/database.md)", hr);
    connection->Close();
    if (code == 0) wprintf(L"Fingerprint_T is ready.\n");
    return code;
}

// The reader SDK's FingerprintTemplate class, whose ImportTemplate the identification calls on
// every row.
const CLSID kFingerprintTemplate = {0x530E3D92, 0x1E9B, 0x11D3, {0x8B, 0x44, 0x00, 0x90, 0x27, 0x07, 0x50, 0xC4}};

// Whether the reader SDK imports `data` into a fresh template object, as an identification does:
// ImportTemplate answering 0. A call that fails is no import either.
bool Imports(IClassFactory* templates, DISPID* importId, const VARIANT& data) {
    ComPtr<IDispatch> stored;
    if (FAILED(templates->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(stored.GetAddressOf()))))
        return false;
    LPOLESTR name = const_cast<LPOLESTR>(L"ImportTemplate");
    if (*importId == DISPID_UNKNOWN && FAILED(stored->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, importId)))
        return false;
    VARIANTARG argument = data;  // by value, not owned here
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = stored->Invoke(*importId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                nullptr);
    if (SUCCEEDED(hr)) hr = VariantChangeType(&result, &result, 0, VT_I4);
    const bool imported = SUCCEEDED(hr) && V_I4(&result) == 0;
    VariantClear(&result);
    return imported;
}

// A field of the current row as text for the list: "(NULL)" for a NULL, "(unreadable)" when the
// value cannot be read or shown as text.
std::wstring FieldText(ADOFields* fields, const wchar_t* name) {
    VARIANT index, value;
    V_VT(&index) = VT_BSTR;
    V_BSTR(&index) = SysAllocString(name);
    VariantInit(&value);
    ComPtr<ADOField> field;
    std::wstring text = L"(unreadable)";
    if (SUCCEEDED(fields->get_Item(index, &field)) && SUCCEEDED(field->get_Value(&value))) {
        if (V_VT(&value) == VT_NULL)
            text = L"(NULL)";
        else if (SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR)) && V_BSTR(&value))
            text.assign(V_BSTR(&value), SysStringLen(V_BSTR(&value)));
    }
    VariantClear(&index);
    VariantClear(&value);
    return text;
}

// Text as UTF-8 on stdout, which may be a file or a pipe: an ID may hold any character.
void PrintUtf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// --check: every row in the order of the identification's walk, its FingerData handed to the
// reader SDK's ImportTemplate; the rows it refuses are listed. Only reads.
int Check(const wchar_t* connectionString) {
    ComPtr<IClassFactory> templates;
    HRESULT hr = CoGetClassObject(kFingerprintTemplate, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(templates.GetAddressOf()));
    if (FAILED(hr)) return Report(L"reaching the reader SDK's FingerprintTemplate (is the reader SDK installed?)", hr);
    ComPtr<_ADOConnection> connection;
    if (int code = Open(connectionString, &connection)) return code;
    BSTR sql = SysAllocString(L"SELECT ID, Finger, FingerData FROM Fingerprint_T ORDER BY ID, Finger");
    VARIANT affected;
    VariantInit(&affected);
    ComPtr<_ADORecordset> rows;
    hr = connection->Execute(sql, &affected, adCmdText, &rows);
    SysFreeString(sql);
    VariantClear(&affected);
    if (FAILED(hr) || !rows) return Report(L"reading Fingerprint_T", FAILED(hr) ? hr : E_POINTER);
    ComPtr<ADOFields> fields;
    if (FAILED(hr = rows->get_Fields(&fields))) return Report(L"Recordset.Fields", hr);

    DISPID importId = DISPID_UNKNOWN;
    long refused = 0;
    for (;;) {
        VARIANT_BOOL end = VARIANT_TRUE;
        if (FAILED(hr = rows->get_EOF(&end))) return Report(L"Recordset.EOF", hr);
        if (end) break;
        VARIANT index, data;
        V_VT(&index) = VT_BSTR;
        V_BSTR(&index) = SysAllocString(L"FingerData");
        VariantInit(&data);
        ComPtr<ADOField> field;
        const bool read = SUCCEEDED(fields->get_Item(index, &field)) && SUCCEEDED(field->get_Value(&data));
        if (!read || !Imports(templates.Get(), &importId, data)) {
            PrintUtf8(FieldText(fields.Get(), L"ID") + L"\t" + FieldText(fields.Get(), L"Finger") + L"\n");
            ++refused;
        }
        VariantClear(&index);
        VariantClear(&data);
        if (FAILED(hr = rows->MoveNext())) return Report(L"Recordset.MoveNext", hr);
    }
    rows->Close();
    connection->Close();
    wprintf(L"%ld row(s) whose FingerData the reader SDK does not import.\n", refused);
    return refused == 0 ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // One mode option before the connection string; without one the table is made.
    const bool check = argc == 3 && wcscmp(argv[1], L"--check") == 0;
    const bool create = argc == 2 && wcsncmp(argv[1], L"--", 2) != 0;
    if (!create && !check) {
        fwprintf(stderr,
                 L"usage: example_create_table \"<ADO connection string>\"           creates Fingerprint_T\n"
                 L"       example_create_table --check \"<ADO connection string>\"   lists the rows whose "
                 L"FingerData the reader SDK does not import\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    int code = check ? Check(argv[2]) : Run(argv[1]);
    CoUninitialize();
    return code;
}
