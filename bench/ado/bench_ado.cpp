// bench_ado.exe [rows]: the client-side snapshot of AdoOdbc.dll against a plain ODBC fetch loop of
// the same rows, in the same run, on an SQLite file in the build tree.
//   ado_snapshot_ratio         Recordset.Open (whole result read) time / plain fetch time
//   ado_filter_ms              setting Filter = "ID = '...'" over all rows
//   ado_snapshot_memory_ratio  growth of the process's private bytes at Open / bytes of data
//   ado_walk_ns_per_row        MoveNext + Fields->Item["FingerData"]->Value per row
#include "ado_headers.h"
#include "objects.h"

#include <psapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Committed private memory of the process. Wine reports no PrivateUsage, so when the counter is
// empty the address space is walked and the committed private regions summed.
size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    if (counters.PrivateUsage) return counters.PrivateUsage;
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < at) break;
    }
    return total;
}

// The database file next to the program, as the host path the driver opens.
std::wstring DatabasePath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    dir = dir.substr(0, dir.find_last_of(L'\\'));
    if (dir.size() > 2 && dir[1] == L':' && (dir[0] == L'Z' || dir[0] == L'z')) dir = dir.substr(2);
    for (auto& c : dir) c = c == L'\\' ? L'/' : c;
    return dir + L"/bench_ado.db";
}

bool Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    if (SQL_SUCCEEDED(rc)) return true;
    std::wstring text = adoodbc::OdbcDiagnostics(type, handle, {});
    fprintf(stderr, "%s failed: %ls\n", what, text.c_str());
    return false;
}

struct Odbc {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    bool Connect(const std::wstring& text) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        std::wstring copy = text;
        return Check(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(copy.data()), SQLSMALLINT(copy.size()),
                                       nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
                     SQL_HANDLE_DBC, dbc, "SQLDriverConnectW");
    }
    bool Run(const wchar_t* sql) {
        SQLHSTMT stmt = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(sql)), SQL_NTS);
        bool ok = rc == SQL_NO_DATA || Check(rc, SQL_HANDLE_STMT, stmt, "SQLExecDirectW");
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return ok;
    }
    ~Odbc() {
        if (dbc) SQLDisconnect(dbc), SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

std::wstring IdOf(long i) {
    wchar_t id[32];
    swprintf(id, 32, L"person-%06ld", i / 10);
    return id;
}

long CountRows(Odbc& odbc) {
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt);
    long count = -1;
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(SQLExecDirectW(
            stmt, reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(L"SELECT COUNT(*) FROM Fingerprint_T")), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(stmt))) {
        SQLGetData(stmt, 1, SQL_C_SLONG, &count, sizeof count, &indicator);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return count;
}

bool Populate(Odbc& odbc, long rows) {
    if (CountRows(odbc) == rows) return true;
    if (!odbc.Run(L"DROP TABLE IF EXISTS Fingerprint_T") ||
        !odbc.Run(L"CREATE TABLE Fingerprint_T (ID text, Finger integer, FingerData BLOB)"))
        return false;
    SQLSetConnectAttrW(odbc.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt);
    wchar_t sql[] = L"INSERT INTO Fingerprint_T (ID, Finger, FingerData) VALUES (?, ?, ?)";
    if (!Check(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLPrepareW"))
        return false;
    wchar_t id[32] = {};
    SQLINTEGER finger = 0;
    unsigned char data[400];
    SQLLEN id_length = 0, finger_length = 0, data_length = sizeof data;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 32, 0, id, sizeof id, &id_length);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &finger, 0, &finger_length);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, sizeof data, 0, data, sizeof data,
                     &data_length);
    for (long i = 0; i < rows; ++i) {
        std::wstring text = IdOf(i);
        wcscpy(id, text.c_str());
        id_length = SQLLEN(text.size() * 2);
        finger = i % 10;
        for (size_t b = 0; b < sizeof data; ++b) data[b] = static_cast<unsigned char>(i * 31 + b * 7);
        if (!Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute")) return false;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLEndTran(SQL_HANDLE_DBC, odbc.dbc, SQL_COMMIT);
    SQLSetConnectAttrW(odbc.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    return CountRows(odbc) == rows;
}

const wchar_t kQuery[] = L"SELECT * FROM Fingerprint_T ORDER BY ID, Finger";

// The plain loop: every row fetched, every column read with SQLGetData until its end.
double PlainFetch(Odbc& odbc, size_t& data_bytes) {
    auto start = Clock::now();
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt);
    SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<wchar_t*>(kQuery)), SQL_NTS);
    std::vector<unsigned char> buffer(16384);
    data_bytes = 0;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        SQLLEN indicator = 0;
        for (SQLUSMALLINT column : {1, 3}) {
            const SQLSMALLINT type = column == 1 ? SQL_C_WCHAR : SQL_C_BINARY;
            while (true) {
                SQLRETURN rc = SQLGetData(stmt, column, type, buffer.data(), SQLLEN(buffer.size()), &indicator);
                if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) break;
                const SQLLEN usable = SQLLEN(buffer.size()) - (column == 1 ? 2 : 0);
                const bool complete = indicator != SQL_NO_TOTAL && indicator <= usable;
                data_bytes += size_t(complete ? indicator : usable);
                if (complete) break;
            }
        }
        SQLINTEGER finger = 0;
        SQLGetData(stmt, 2, SQL_C_SLONG, &finger, sizeof finger, &indicator);
        data_bytes += sizeof finger;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return Seconds(start);
}

template <class T>
ComPtr<T> Create(REFCLSID clsid, REFIID iid, T* fallback) {
    ComPtr<T> object;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid,
                                reinterpret_cast<void**>(object.GetAddressOf())))) {
        *object.ReleaseAndGetAddressOf() = fallback;  // not registered in this prefix: the same classes, linked in
        return object;
    }
    fallback->Release();
    return object;
}

VARIANT Text(const wchar_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? atol(argv[1]) : 100000;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring connection_string = L"Driver=SQLite3;Database=" + DatabasePath();
    Odbc odbc;
    if (!odbc.Connect(connection_string) || !Populate(odbc, rows)) return 1;

    size_t data_bytes = 0;
    double plain = 1e9;
    for (int run = 0; run < 3; ++run) plain = std::min(plain, PlainFetch(odbc, data_bytes));

    ComPtr<_ADOConnection> connection = Create<_ADOConnection>(CLSID_CADOConnection, IID_IADOConnection,
                                                               new adoodbc::Connection());
    connection->put_CursorLocation(adUseClient);
    BSTR text = SysAllocString(connection_string.c_str());
    if (FAILED(connection->Open(text, nullptr, nullptr, adConnectUnspecified))) return 1;
    SysFreeString(text);
    VARIANT source = Text(kQuery);
    VARIANT active;
    VariantInit(&active);
    active.vt = VT_DISPATCH;
    connection->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&active.pdispVal));

    // The first open of the process gives the memory figure; the best of three the time.
    const size_t before = PrivateBytes();
    ComPtr<_ADORecordset> rs = Create<_ADORecordset>(CLSID_CADORecordset, IID_IADORecordset, new adoodbc::Recordset());
    auto start = Clock::now();
    if (FAILED(rs->Open(source, active, adOpenForwardOnly, adLockReadOnly, adCmdUnspecified))) return 1;
    double snapshot = Seconds(start);
    const size_t growth = PrivateBytes() - before;
    ADO_LONGPTR count = 0;
    rs->get_RecordCount(&count);

    VARIANT criteria = Text(L"ID = 'person-005000'");
    start = Clock::now();
    rs->put_Filter(criteria);
    const double filter_ms = Seconds(start) * 1000;
    ADO_LONGPTR passing = 0;
    rs->get_RecordCount(&passing);
    VARIANT none;
    VariantInit(&none);
    none.vt = VT_I4;
    none.lVal = adFilterNone;
    rs->put_Filter(none);

    // The identification walk: the field looked up by name on every row, its value copied out.
    rs->MoveFirst();
    start = Clock::now();
    size_t walked_bytes = 0;
    for (ADO_LONGPTR i = 0; i < count; ++i) {
        ComPtr<ADOFields> fields;
        rs->get_Fields(&fields);
        VARIANT name = Text(L"FingerData");
        ComPtr<ADOField> field;
        fields->get_Item(name, &field);
        VariantClear(&name);
        VARIANT value;
        VariantInit(&value);
        field->get_Value(&value);
        if (value.vt == (VT_ARRAY | VT_UI1)) walked_bytes += value.parray->rgsabound[0].cElements;
        VariantClear(&value);
        rs->MoveNext();
    }
    const double walk = Seconds(start);
    for (int run = 0; run < 2; ++run) {
        ComPtr<_ADORecordset> again = Create<_ADORecordset>(CLSID_CADORecordset, IID_IADORecordset,
                                                            new adoodbc::Recordset());
        start = Clock::now();
        if (FAILED(again->Open(source, active, adOpenForwardOnly, adLockReadOnly, adCmdUnspecified))) return 1;
        snapshot = std::min(snapshot, Seconds(start));
    }

    printf("rows: %ld (snapshot %lld, filter passes %lld, walked %zu bytes)\n", rows, static_cast<long long>(count),
           static_cast<long long>(passing), walked_bytes);
    printf("plain_odbc_fetch_ms: %.1f\n", plain * 1000);
    printf("ado_snapshot_ms: %.1f\n", snapshot * 1000);
    printf("ado_snapshot_ratio: %.2f\n", snapshot / plain);
    printf("ado_filter_ms: %.1f\n", filter_ms);
    printf("ado_snapshot_memory_ratio: %.2f (%zu bytes for %zu bytes of data)\n", double(growth) / double(data_bytes),
           growth, data_bytes);
    printf("ado_walk_ns_per_row: %.0f\n", count ? walk * 1e9 / double(count) : 0.0);
    VariantClear(&source);
    VariantClear(&active);
    VariantClear(&criteria);
    rs.Reset();
    connection.Reset();
    CoUninitialize();
    return 0;
}
