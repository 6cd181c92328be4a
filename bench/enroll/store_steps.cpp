/*
 * Times the insert of rows through ADO, split into AddNew, the field puts, UpdateBatch and
 * Requery. One client-side connection and one recordset serve every row, so the cost of opening is
 * recorded once, apart from the per-row sums. A failed timed call is printed and ends the
 * measurement with false, leaving the sums gathered so far in the result.
 */
#include "store_steps.h"

#include <windows.h>
#include <oleauto.h>
#include <initguid.h>
#include <adoid.h>
#include <adoint.h>
#include <wrl/client.h>

#include <cstdio>

#include "bench_common.h"

namespace bench {

namespace {

// Owns what the VARIANT holds: the destructor frees the string, array or interface reference, on
// early returns too. Copying is deleted because two copies would free the same contents.
struct Value : VARIANT {
    Value() { VariantInit(this); }
    explicit Value(const std::wstring& text) {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = SysAllocString(text.c_str());
    }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() { VariantClear(this); }
};

bool Ok(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return true;
    std::fprintf(stderr, "store steps: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(hr));
    return false;
}

// The field is looked up by name on each put, so that lookup is part of the measured time. The &&
// chain stops at the first failure, before a null pointer would be used.
bool Put(_ADORecordset* recordset, const wchar_t* name, const VARIANT& value) {
    ComPtr<ADOFields> fields;
    ComPtr<ADOField> field;
    Value index{std::wstring(name)};
    return Ok(recordset->get_Fields(&fields), "Fields") && Ok(fields->get_Item(index, &field), "Fields.Item") &&
           Ok(field->put_Value(value), "Field.Value");
}

}  // namespace

bool MeasureStoreSteps(const std::wstring& connection, const std::wstring& table,
                       const std::vector<std::vector<uint8_t>>& templates, long count, StoreSteps* steps) {
    *steps = StoreSteps{};
    ComPtr<_ADOConnection> db;
    ComPtr<_ADORecordset> recordset;
    if (!Ok(CoCreateInstance(CLSID_CADOConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADOConnection,
                             reinterpret_cast<void**>(db.GetAddressOf())),
            "CoCreateInstance(ADODB.Connection)") ||
        !Ok(CoCreateInstance(CLSID_CADORecordset, nullptr, CLSCTX_INPROC_SERVER, IID_IADORecordset,
                             reinterpret_cast<void**>(recordset.GetAddressOf())),
            "CoCreateInstance(ADODB.Recordset)"))
        return false;
    db->put_CursorLocation(adUseClient);
    BSTR text = SysAllocString(connection.c_str());
    const bool open = Ok(db->Open(text, nullptr, nullptr, adConnectUnspecified), "Connection.Open");
    SysFreeString(text);
    if (!open) return false;

    // The rows written below are named S0000000 and up, so this query matches none of them and
    // each Requery leaves them out of the recordset.
    Value source{L"SELECT * FROM " + table + L" WHERE ID ='?$!&'"}, active, missing;
    V_VT(&active) = VT_DISPATCH;
    db->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&V_DISPATCH(&active)));
    // COM's form of an omitted optional argument: AddNew gets no field list and no values, and the
    // fields are put afterwards.
    V_VT(&missing) = VT_ERROR;
    V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    auto start = Clock::now();
    // Batch locking holds changes back until UpdateBatch, which keeps the field puts apart from
    // the write.
    if (!Ok(recordset->Open(source, active, adOpenKeyset, adLockBatchOptimistic, adCmdUnspecified), "Recordset.Open"))
        return false;
    steps->open = Since(start);

    for (long row = 0; row < count; ++row) {
        wchar_t id[32];
        swprintf(id, 32, L"S%07ld", row);
        Value idValue{std::wstring(id)}, finger, data;
        V_VT(&finger) = VT_I4;
        V_I4(&finger) = row % 10;
        // Built before the clock starts, so allocation is not measured. The templates must not be
        // empty; with 5 of them, row 7 uses number 2.
        ByteArray(templates[size_t(row) % templates.size()], &data);

        start = Clock::now();
        if (!Ok(recordset->AddNew(missing, missing), "AddNew")) return false;
        auto next = Clock::now();
        steps->addNew += Seconds(start, next);
        // The end of one step is the start of the next, so no time between steps is lost.
        start = next;
        if (!Put(recordset.Get(), L"ID", idValue) || !Put(recordset.Get(), L"Finger", finger) ||
            !Put(recordset.Get(), L"FingerData", data))
            return false;
        next = Clock::now();
        steps->setFields += Seconds(start, next);
        start = next;
        if (!Ok(recordset->UpdateBatch(adAffectAll), "UpdateBatch")) return false;
        next = Clock::now();
        steps->updateBatch += Seconds(start, next);
        start = next;
        if (!Ok(recordset->Requery(adOptionUnspecified), "Requery")) return false;
        steps->requery += Since(start);
        ++steps->rows;
    }
    recordset->Close();
    db->Close();
    return true;
}

}  // namespace bench
