// Set-up tool: creates the table Fingerprint_T, when it does not exist yet, in the database that
// an ADO connection string names, and the administrator's other tasks on it. The library itself
// never creates or alters the table.
//
//   example_create_table.exe "<connection string>"               create the table
//   example_create_table.exe --check "<connection string>"       list the rows whose FingerData
//                            the reader SDK does not import (they stop every identification)
//   example_create_table.exe --grant ROLE "<connection string>"  print the GRANT statements that
//                            give a stations' role what the library needs (SELECT and INSERT on
//                            Fingerprint_T) in that database; they are printed, not run
//   example_create_table.exe --remove ID "<connection string>"   delete every row of exactly that
//                            ID (every finger), and print how many
//
// Run by an administrator's role, never by the stations' (docs/database.md, "Keeping the
// templates safe").
//
// The statements depend on the database (table_ddl.h), told by the driver or provider named in
// the connection string: ID text compared exactly, Finger integer, FingerData binary, and a
// unique key on (ID, Finger) (on MariaDB and MySQL the primary key; an existing table's unique
// index on the pair serves as well). Exit code 0 when the table and its key exist afterwards; an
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
#include <cwchar>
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

// Opens the connection; 0, or the exit code once the failure is reported.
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

// --grant: the names of the connection's database and schema come from the server and are
// quoted; the role is checked to be a plain name before it is written into a statement.
int Grant(const wchar_t* role, const wchar_t* connectionString) {
    const table_ddl::Engine engine = table_ddl::EngineOf(connectionString);
    if (engine == table_ddl::Engine::SQLite) {
        fwprintf(stderr,
                 L"create_table: SQLite has no roles: the file's access rights decide who reads and writes it "
                 L"(docs/database.md, \"Keeping the templates safe\")\n");
        return 1;
    }
    if (!table_ddl::IsRoleName(engine, role)) {
        fwprintf(stderr,
                 L"create_table: --grant takes a role name: a letter or _, then letters, digits and _ (on "
                 L"MariaDB and MySQL optionally @host)\n");
        return 2;
    }
    ComPtr<_ADOConnection> connection;
    if (int code = Open(connectionString, &connection)) return code;
    std::wstring database, schema;
    const std::wstring schemaQuery = table_ddl::SchemaNameQuery(engine);
    HRESULT hr = QueryText(connection.Get(), table_ddl::DatabaseNameQuery(engine), &database);
    if (SUCCEEDED(hr) && !schemaQuery.empty()) hr = QueryText(connection.Get(), schemaQuery, &schema);
    connection->Close();
    if (FAILED(hr)) return Report(L"reading the names of the database and schema", hr);
    if (database.empty() || (!schemaQuery.empty() && schema.empty())) {
        fwprintf(stderr, L"create_table: the connection string names no database (or its search path no schema)\n");
        return 1;
    }
    for (const std::wstring& statement : table_ddl::GrantStatements(engine, role, database, schema))
        wprintf(L"%ls;\n", statement.c_str());
    return 0;
}

// --remove: the ID is a bound parameter, never part of the statement's text.
int Remove(const wchar_t* id, const wchar_t* connectionString) {
    ComPtr<_ADOConnection> connection;
    if (int code = Open(connectionString, &connection)) return code;
    const std::wstring statement = table_ddl::RemoveStatement(table_ddl::EngineOf(connectionString));
    ComPtr<_ADOCommand> command;
    ComPtr<ADOParameters> parameters;
    HRESULT hr = CoCreateInstance(CLSID_CADOCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IADOCommand,
                                  reinterpret_cast<void**>(command.GetAddressOf()));
    if (SUCCEEDED(hr)) hr = command->putref_ActiveConnection(connection.Get());
    BSTR text = SysAllocString(statement.c_str());
    if (SUCCEEDED(hr)) hr = command->put_CommandText(text);
    SysFreeString(text);
    if (SUCCEEDED(hr)) hr = command->get_Parameters(&parameters);
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = SysAllocString(id);
    const long length = static_cast<long>(wcslen(id));
    for (wchar_t c : statement) {
        if (c != L'?' || FAILED(hr)) continue;
        ComPtr<_ADOParameter> parameter;
        // A variable-length text parameter needs a size of at least 1, also for the empty ID.
        hr = command->CreateParameter(nullptr, adVarWChar, adParamInput, length > 0 ? length : 1, value, &parameter);
        if (SUCCEEDED(hr)) hr = parameters->Append(parameter.Get());
    }
    VariantClear(&value);
    VARIANT affected;
    VariantInit(&affected);
    if (SUCCEEDED(hr))
        hr = command->Execute(&affected, nullptr, static_cast<long>(adCmdText) | static_cast<long>(adExecuteNoRecords),
                              nullptr);
    int code = FAILED(hr) ? Report(L"DELETE FROM Fingerprint_T", hr) : 0;
    if (code == 0) wprintf(L"%ld rows removed from Fingerprint_T.\n", V_VT(&affected) == VT_I4 ? V_I4(&affected) : -1L);
    VariantClear(&affected);
    connection->Close();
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
    const bool create = argc == 2 && wcsncmp(argv[1], L"--", 2) != 0;
    const bool check = argc == 3 && wcscmp(argv[1], L"--check") == 0;
    const bool withValue = argc == 4 && (wcscmp(argv[1], L"--grant") == 0 || wcscmp(argv[1], L"--remove") == 0);
    if (!create && !check && !withValue) {
        fwprintf(stderr,
                 L"usage: example_create_table [--check | --grant ROLE | --remove ID] \"<ADO connection string>\"\n"
                 L"  (no option)   create Fingerprint_T and its key, unless they exist\n"
                 L"  --check       list the rows whose FingerData the reader SDK does not import\n"
                 L"  --grant ROLE  print the GRANT statements for a stations' role\n"
                 L"  --remove ID   delete every row of exactly that ID and print how many\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    const wchar_t* connection = argv[argc - 1];
    int code = create                             ? Run(connection)
               : check                            ? Check(connection)
               : wcscmp(argv[1], L"--grant") == 0 ? Grant(argv[2], connection)
                                                  : Remove(argv[2], connection);
    CoUninitialize();
    return code;
}
