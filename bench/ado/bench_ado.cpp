// bench_ado.exe [rows]: the client-side snapshot of AdoOdbc.dll against a plain ODBC fetch loop of
// the same rows, in the same run, on an SQLite file in the build tree.
//   ado_snapshot_ratio         Recordset.Open (whole result read) time / plain fetch time
//   ado_filter_ms              setting Filter = "ID = '...'" over all rows
//   ado_snapshot_memory_ratio  growth of the process's private bytes at Open / bytes of data
//   ado_walk_ns_per_row        MoveNext + Fields->Item["FingerData"]->Value per row
#include "ado_headers.h"
#include "bench_common.h"
#include "objects.h"

#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using bench::Clock;
using Microsoft::WRL::ComPtr;

namespace {

using bench::Odbc;

double Seconds(Clock::time_point since) { return bench::Since(since); }

std::wstring IdOf(long i) {
    wchar_t id[32];
    swprintf(id, 32, L"person-%06ld", i / 10);
    return id;
}

// Rows of (ID, Finger, 400 bytes of FingerData), made once and kept between runs.
bool Populate(Odbc& odbc, long rows) {
    const std::wstring count = L"SELECT COUNT(*) FROM Fingerprint_T";
    if (odbc.Count(count) == rows) return true;
    if (!odbc.Run(L"DROP TABLE IF EXISTS Fingerprint_T") ||
        !odbc.Run(L"CREATE TABLE Fingerprint_T (ID text, Finger integer, FingerData BLOB)"))
        return false;
    std::vector<uint8_t> data(400);
    const auto row = [&](long i, std::wstring& id, long& finger, const std::vector<uint8_t>*& bytes) {
        id = IdOf(i);
        finger = i % 10;
        for (size_t b = 0; b < data.size(); ++b) data[b] = static_cast<uint8_t>(i * 31 + b * 7);
        bytes = &data;
    };
    return odbc.InsertRows(L"Fingerprint_T", 0, rows, row, Odbc::Commit::Once) && odbc.Count(count) == rows;
}

const wchar_t kQuery[] = L"SELECT * FROM Fingerprint_T ORDER BY ID, Finger";

// The plain loop: every row fetched, every column read with SQLGetData until its end.
double PlainFetch(Odbc& odbc, size_t& data_bytes) {
    auto start = Clock::now();
    data_bytes = odbc.FetchAll(kQuery);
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
    const std::wstring connection_string = L"Driver=SQLite3;Database=" + bench::HostPathNextToProgram(L"bench_ado.db");
    Odbc odbc;
    if (!odbc.Connect(connection_string) || !Populate(odbc, rows)) return 1;

    size_t data_bytes = 0;
    double plain = 1e9;
    for (int run = 0; run < 3; ++run) plain = std::min(plain, PlainFetch(odbc, data_bytes));

    ComPtr<_ADOConnection> connection = Create<_ADOConnection>(CLSID_CADOConnection, IID_IADOConnection,
                                                               adoodbc::NewObject<adoodbc::Connection>());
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
    const size_t before = bench::PrivateBytes();
    ComPtr<_ADORecordset> rs = Create<_ADORecordset>(CLSID_CADORecordset, IID_IADORecordset,
                                                     adoodbc::NewObject<adoodbc::Recordset>());
    auto start = Clock::now();
    if (FAILED(rs->Open(source, active, adOpenForwardOnly, adLockReadOnly, adCmdUnspecified))) return 1;
    double snapshot = Seconds(start);
    const size_t growth = bench::PrivateBytes() - before;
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
                                                            adoodbc::NewObject<adoodbc::Recordset>());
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
