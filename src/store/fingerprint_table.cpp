/*
 * Reads and writes the rows of Fingerprint_T through ADO. One recordset, opened with no rows,
 * takes new rows and sends them as batches; another holds the stored rows, which a caller can
 * filter, count and walk; a parameterized command counts the rows for one ID and finger.
 * Recordsets are opened on the thread's shared connection and stay on it after the thread gets
 * another, so both sets can tell whether they still work on the thread's current one. Open comes
 * before the other calls, and calls that need a recordset refuse with error text when none was
 * made. ADO's failures come back as HRESULTs, mostly described by the Ado wrapper.
 */
#include "store/fingerprint_table.h"

#include <cwchar>

#include "component/thread_state.h"
#include "store/ado.h"

namespace vantor::store {

namespace {

// The sentinel query: an identifier that no enrolled row carries, so the recordset opens with the
// table's columns and no rows.
constexpr const wchar_t* kInsertQuery = L"SELECT * FROM Fingerprint_T WHERE ID ='?$!&'";
// ADO fills the two marks by position, not by name, so CountRowsOn has to append the ID parameter
// before the Finger one.
constexpr const wchar_t* kCountQuery = L"SELECT ID FROM Fingerprint_T WHERE ID = ? AND Finger = ?";
// Column order in the table does not matter: LookUpFields finds the columns it needs by name.
constexpr const wchar_t* kCandidateQuery = L"SELECT * FROM Fingerprint_T ORDER BY ID, Finger";

// Drops the recordset held so far before making the new one. If creation fails the pointer is left
// null, and the null checks of the two sets then refuse further calls.
HRESULT NewRecordset(ComPtr<_ADORecordset>* recordset) {
    HRESULT hr = CoCreateInstance(CLSID_CADORecordset, nullptr, CLSCTX_INPROC_SERVER, IID_IADORecordset,
                                  reinterpret_cast<void**>(recordset->ReleaseAndGetAddressOf()));
    return FAILED(hr) ? Fail(hr, L"CoCreateInstance(ADODB.Recordset)") : S_OK;
}

// Opens `recordset` over `query` on the thread's shared connection.
HRESULT OpenOnSharedConnection(_ADORecordset* recordset, const wchar_t* query, CursorTypeEnum cursor,
                               LockTypeEnum lock) {
    ComPtr<_ADOConnection> connection;
    HRESULT hr = OpenSharedConnection(&connection);
    if (FAILED(hr)) return hr;
    // Passing the connection as an object keeps the recordset on the shared connection; given a
    // connection string, ADO would open a second connection of its own.
    Variant source, active;
    hr = SetText(&source, query);
    if (FAILED(hr)) return Fail(hr, L"SysAllocString");
    V_VT(&active) = VT_DISPATCH;
    V_DISPATCH(&active) = connection.Detach();  // _ADOConnection is an IDispatch; `active` owns it
    return Ado(recordset, L"Recordset.Open",
               [&] { return recordset->Open(source, active, cursor, lock, adCmdUnspecified); });
}

// "Fields("<name>")<member>", for the error texts; never allocates.
struct FieldCall {
    // Example: "FingerData" with ".Value" gives Fields("FingerData").Value, 26 characters, well
    // inside the 64. A temporary FieldCall lives until the end of the full expression, so its text
    // stays valid throughout the Ado call it is passed to.
    FieldCall(const wchar_t* name, const wchar_t* member = L"") {
        swprintf(text, sizeof(text) / sizeof(text[0]), L"Fields(\"%ls\")%ls", name, member);
    }
    wchar_t text[64];
};

HRESULT LookUpField(ADOFields* fields, const wchar_t* name, ComPtr<ADOField>* field) {
    Variant index;
    HRESULT hr = SetText(&index, name);
    if (FAILED(hr)) return Fail(hr, L"SysAllocString");
    return Ado(fields, FieldCall(name).text, [&] { return fields->get_Item(index, field->ReleaseAndGetAddressOf()); });
}

// Writes into the current row, which after AddNew is the new one. Under batch locking the value
// stays in the recordset until UpdateBatch sends it.
HRESULT SetField(_ADORecordset* recordset, const wchar_t* name, const VARIANT& value) {
    ComPtr<ADOFields> fields;
    HRESULT hr = Ado(recordset, L"Recordset.Fields", [&] { return recordset->get_Fields(&fields); });
    if (FAILED(hr)) return hr;
    ComPtr<ADOField> field;
    hr = LookUpField(fields.Get(), name, &field);
    if (FAILED(hr)) return hr;
    ADOField* f = field.Get();
    return Ado(f, FieldCall(name, L".Value").text, [&] { return f->put_Value(value); });
}

// The state is a set of bits: an open recordset may also carry an executing or fetching bit, so
// the open bit is tested alone rather than the whole value compared. A null recordset or a failed
// query counts as not open.
bool IsOpenRecordset(_ADORecordset* recordset) {
    LONG state = adStateClosed;
    return recordset && SUCCEEDED(recordset->get_State(&state)) && (state & adStateOpen) != 0;
}

// The connection that `recordset` works on, or null.
ComPtr<_ADOConnection> ActiveConnectionOf(_ADORecordset* recordset) {
    Variant active;
    ComPtr<_ADOConnection> connection;
    if (FAILED(recordset->get_ActiveConnection(&active)) || V_VT(&active) != VT_DISPATCH || !V_DISPATCH(&active) ||
        FAILED(V_DISPATCH(&active)->QueryInterface(IID_IADOConnection,
                                                   reinterpret_cast<void**>(connection.GetAddressOf()))))
        return nullptr;
    return connection;
}

// Whether `recordset` works on the thread's shared connection (the same object, as COM identity
// tells).
bool WorksOnThreadConnection(_ADORecordset* recordset) {
    // Two interface pointers to one object may differ, so both sides are asked for IUnknown, the
    // one pointer COM guarantees to be the same for the same object. A missing connection on
    // either side gives false, so two nulls never count as a match.
    IUnknown* shared = thread_state::SharedConnection();
    ComPtr<_ADOConnection> connection = recordset ? ActiveConnectionOf(recordset) : nullptr;
    if (!shared || !connection) return false;
    ComPtr<IUnknown> mine, thread;
    return SUCCEEDED(connection.As(&mine)) && SUCCEEDED(shared->QueryInterface(IID_PPV_ARGS(&thread))) &&
           mine.Get() == thread.Get();
}

// The Errors collection of the connection that `recordset` works on, or null.
ComPtr<ADOErrors> ConnectionErrors(_ADORecordset* recordset) {
    ComPtr<_ADOConnection> connection = ActiveConnectionOf(recordset);
    ComPtr<ADOErrors> errors;
    if (!connection || FAILED(connection->get_Errors(&errors))) return nullptr;
    return errors;
}

// Whether the provider errors report that the row lost a race with another writer's: an
// integrity-constraint violation (SQLSTATE class 23, as ODBC drivers report it, or what the
// SQLite driver reports instead: HY000 for every error, with SQLite's result code, 19 for
// SQLITE_CONSTRAINT, as the native error), or a transaction rollback (class 40: a deadlock, a
// serialization failure, and what a certifying cluster such as Galera reports when a rival
// transaction on another node wrote the same key first). Read from Connection.Errors, never from
// an error text.
bool ReportLostRace(ADOErrors* errors) {
    // One failed call can leave several provider errors, so the search goes on until one matches.
    // Examples: "23000" and "40001" match by their first two characters; "HY000" matches with
    // native error 19 but not with 1. An entry that cannot be read is skipped, and a null
    // collection gives false.
    long count = 0;
    if (!errors || FAILED(errors->get_Count(&count))) return false;
    for (long i = 0; i < count; ++i) {
        Variant index;
        V_VT(&index) = VT_I4;
        V_I4(&index) = i;
        ComPtr<ADOError> error;
        BSTR state = nullptr;
        long native = 0;
        if (FAILED(errors->get_Item(index, &error)) || FAILED(error->get_SQLState(&state))) continue;
        const UINT length = SysStringLen(state);
        const bool lost = (length >= 2 && state[0] == L'2' && state[1] == L'3') ||
                          (length >= 2 && state[0] == L'4' && state[1] == L'0') ||
                          (length == 5 && wcscmp(state, L"HY000") == 0 && SUCCEEDED(error->get_NativeError(&native)) &&
                           native == 19);
        SysFreeString(state);
        if (lost) return true;
    }
    return false;
}

// The existence count on `connection`.
HRESULT CountRowsOn(_ADOConnection* connection, BSTR id, long finger, long* count);

}  // namespace

// ---- InsertSet -------------------------------------------------------------------------------

InsertSet::InsertSet() = default;
// Defined here, where store/ado.h makes the ADO types complete, because releasing the recordset
// needs the full type.
InsertSet::~InsertSet() = default;

// Batch-optimistic locking keeps added rows in the recordset until UpdateBatch, which lets AddRow
// send a row whole or cancel it. When the open itself fails, the recordset object remains but is
// closed, so IsOpen is the test for success.
HRESULT InsertSet::Open() {
    HRESULT hr = NewRecordset(&recordset_);
    if (FAILED(hr)) return hr;
    return OpenOnSharedConnection(recordset_.Get(), kInsertQuery, adOpenKeyset, adLockBatchOptimistic);
}

// Adds one row and sends it at once. The steps are chained through `hr`: after the first failure
// the later ones are skipped and control falls to CancelBatch. `lostRace` is optional and can
// become true only when UpdateBatch itself failed, not when a field could not be set.
HRESULT InsertSet::AddRow(BSTR id, long finger, const VARIANT& data, bool* lostRace) {
    if (lostRace) *lostRace = false;
    if (!recordset_) return Refuse(kObjectClosed, L"The insert recordset is not open.");
    Variant missing, idValue, fingerValue;
    SetMissing(&missing);
    _ADORecordset* recordset = recordset_.Get();
    HRESULT hr = Ado(recordset, L"Recordset.AddNew", [&] { return recordset->AddNew(missing, missing); });
    if (SUCCEEDED(hr)) {
        hr = SetText(&idValue, id);
        if (FAILED(hr)) hr = Fail(hr, L"SysAllocString");
    }
    if (SUCCEEDED(hr)) hr = SetField(recordset_.Get(), L"ID", idValue);
    if (SUCCEEDED(hr)) {
        V_VT(&fingerValue) = VT_I4;
        V_I4(&fingerValue) = finger;
        hr = SetField(recordset_.Get(), L"Finger", fingerValue);
    }
    if (SUCCEEDED(hr)) hr = SetField(recordset_.Get(), L"FingerData", data);
    // Errors cleared first, so that what it holds after a failed batch is the batch's (as ADO
    // advises).
    ComPtr<ADOErrors> errors = SUCCEEDED(hr) ? ConnectionErrors(recordset) : nullptr;
    // The collection belongs to the connection, not to this recordset, so entries left by earlier
    // calls could otherwise be taken for a lost race.
    if (errors) errors->Clear();
    if (SUCCEEDED(hr)) {
        hr = Ado(recordset, L"Recordset.UpdateBatch", [&] { return recordset->UpdateBatch(adAffectAll); });
        if (FAILED(hr) && lostRace) {
            // Reading the provider errors makes further COM calls, which could replace the error
            // information of the failed batch; the guard therefore stands before them.
            KeepError failure;
            *lostRace = ReportLostRace(errors.Get());
        }
    }
    if (SUCCEEDED(hr)) return S_OK;

    // Nothing of a row that failed may go out with a later batch.
    KeepError failure;
    // Runs for a failure at any step above. Its own result is ignored so that the caller gets the
    // first failure.
    recordset->CancelBatch(adAffectAll);
    return hr;
}

// Counts on the connection the recordset was opened on, which may no longer be the thread's; the
// free CountRows uses the thread's current one. The count is 0 whenever the call fails after the
// pointer check.
HRESULT InsertSet::CountRows(BSTR id, long finger, long* count) {
    if (!count) return E_POINTER;
    *count = 0;
    if (!recordset_) return Refuse(kObjectClosed, L"The insert recordset is not open.");
    ComPtr<_ADOConnection> connection = ActiveConnectionOf(recordset_.Get());
    if (!connection) return Refuse(kConnectionUnusable, L"The insert recordset has no connection.");
    return CountRowsOn(connection.Get(), id, finger, count);
}

// Runs the sentinel query again, so the rows added so far leave the recordset while staying in the
// table.
HRESULT InsertSet::Requery() {
    if (!recordset_) return Refuse(kObjectClosed, L"The insert recordset is not open.");
    _ADORecordset* recordset = recordset_.Get();
    return Ado(recordset, L"Recordset.Requery", [&] { return recordset->Requery(adOptionUnspecified); });
}

// The recordset object is kept, only closed. A second Close therefore passes the null check and
// fails with ADO's own error.
HRESULT InsertSet::Close() {
    if (!recordset_) return Refuse(kObjectClosed, L"The insert recordset is not open.");
    _ADORecordset* recordset = recordset_.Get();
    return Ado(recordset, L"Recordset.Close", [&] { return recordset->Close(); });
}

bool InsertSet::IsOpen() const { return IsOpenRecordset(recordset_.Get()); }

// Turns false once the thread's connection has been replaced, even though the recordset is still
// open and usable on the earlier one.
bool InsertSet::OnThreadConnection() const { return WorksOnThreadConnection(recordset_.Get()); }

// ---- the existence query ---------------------------------------------------------------------

bool ColumnHoldsText(BSTR id) {
    // Accepts text without NUL characters and with surrogates only in proper pairs. Example: D83D
    // DE00 passes and is stepped over as one pair; D83D at the end, or DE00 without a high
    // surrogate before it, gives false. A null or empty BSTR has length 0 and passes.
    const UINT length = SysStringLen(id);
    for (UINT i = 0; i < length; ++i) {
        const wchar_t c = id[i];
        if (c == L'\0') return false;
        if (c >= 0xD800 && c <= 0xDBFF) {  // a high surrogate needs a low one next
            if (i + 1 >= length || id[i + 1] < 0xDC00 || id[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Needs an open shared connection on the calling thread; without one, OpenSharedConnection's
// refusal is returned and the count stays 0.
HRESULT CountRows(BSTR id, long finger, long* count) {
    if (!count) return E_POINTER;
    *count = 0;
    ComPtr<_ADOConnection> connection;
    HRESULT hr = OpenSharedConnection(&connection);
    if (FAILED(hr)) return hr;
    return CountRowsOn(connection.Get(), id, finger, count);
}

namespace {

// Builds a command with two parameters, opens a recordset from it and reads the record count. A
// null `id` is sent as empty text. `*count` is set only after the count has been read, so a
// failure leaves 0.
HRESULT CountRowsOn(_ADOConnection* connection, BSTR id, long finger, long* count) {
    *count = 0;
    ComPtr<_ADOCommand> command;
    HRESULT hr = CoCreateInstance(CLSID_CADOCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IADOCommand,
                                  reinterpret_cast<void**>(command.GetAddressOf()));
    if (FAILED(hr)) return Fail(hr, L"CoCreateInstance(ADODB.Command)");
    _ADOCommand* c = command.Get();
    hr = Ado(c, L"Command.ActiveConnection", [&] { return c->putref_ActiveConnection(connection); });
    if (FAILED(hr)) return hr;
    Bstr text(kCountQuery);
    if (!text.Get()) return Fail(E_OUTOFMEMORY, L"SysAllocString");
    hr = Ado(c, L"Command.CommandText", [&] { return c->put_CommandText(text.Get()); });
    if (FAILED(hr)) return hr;

    ComPtr<ADOParameters> parameters;
    hr = Ado(c, L"Command.Parameters", [&] { return c->get_Parameters(&parameters); });
    if (FAILED(hr)) return hr;
    Variant idValue, fingerValue;
    hr = SetText(&idValue, id);
    if (FAILED(hr)) return Fail(hr, L"SysAllocString");
    V_VT(&fingerValue) = VT_I4;
    V_I4(&fingerValue) = finger;
    // A variable-length text parameter needs a size of at least 1, also for the empty ID.
    const UINT length = SysStringLen(id);
    ComPtr<_ADOParameter> idParameter, fingerParameter;
    ADOParameters* p = parameters.Get();
    // The size is in characters: "abc" gives 3, the empty ID gives 1.
    hr = Ado(c, L"Command.CreateParameter(ID)", [&] {
        return c->CreateParameter(nullptr, adVarWChar, adParamInput, length > 0 ? length : 1, idValue, &idParameter);
    });
    if (SUCCEEDED(hr)) hr = Ado(p, L"Parameters.Append(ID)", [&] { return p->Append(idParameter.Get()); });
    if (SUCCEEDED(hr)) {
        hr = Ado(c, L"Command.CreateParameter(Finger)", [&] {
            return c->CreateParameter(nullptr, adInteger, adParamInput, sizeof(LONG), fingerValue, &fingerParameter);
        });
    }
    // Second append, for the second mark of kCountQuery; swapping the two would compare the ID
    // with the finger number.
    if (SUCCEEDED(hr)) hr = Ado(p, L"Parameters.Append(Finger)", [&] { return p->Append(fingerParameter.Get()); });
    if (FAILED(hr)) return hr;

    ComPtr<_ADORecordset> rows;
    hr = NewRecordset(&rows);
    if (FAILED(hr)) return hr;
    Variant source, noConnection;
    V_VT(&source) = VT_DISPATCH;
    V_DISPATCH(&source) = command.Get();
    // `source` and `command` each release the command at the end, so the reference stored in the
    // variant needs its own count.
    command->AddRef();
    SetMissing(&noConnection);  // the command brings its connection
    _ADORecordset* r = rows.Get();
    hr = Ado(r, L"Recordset.Open",
             [&] { return r->Open(source, noConnection, adOpenForwardOnly, adLockReadOnly, adCmdUnspecified); });
    if (FAILED(hr)) return hr;
    ADO_LONGPTR found = 0;
    // Relies on the client-side cursor that store/database.cpp sets on the shared connection and
    // recordsets take over from it. A server-side forward-only cursor would report -1 instead of
    // the number of rows.
    hr = Ado(r, L"Recordset.RecordCount", [&] { return r->get_RecordCount(&found); });
    if (FAILED(hr)) {
        KeepError failure;
        r->Close();
        return hr;
    }
    *count = static_cast<long>(found);
    // The count is already in hand, so a failure to close does not change the result.
    r->Close();
    return S_OK;
}

}  // namespace

// ---- CandidateSet ----------------------------------------------------------------------------

CandidateSet::CandidateSet() = default;
CandidateSet::~CandidateSet() = default;

// With the fields gone, Template and Identity refuse instead of reading through objects of an
// earlier open.
void CandidateSet::ForgetFields() {
    fingerData_.Reset();
    id_.Reset();
    finger_.Reset();
}

// The Field objects of the three columns, looked up once per open or re-read so that the walk
// over the rows needs no look-up.
HRESULT CandidateSet::LookUpFields() {
    // An ADO Field gives the value of whichever row is current, so the same three objects serve
    // the whole walk.
    ForgetFields();
    ComPtr<ADOFields> fields;
    _ADORecordset* recordset = recordset_.Get();
    HRESULT hr = Ado(recordset, L"Recordset.Fields", [&] { return recordset->get_Fields(&fields); });
    if (FAILED(hr)) return hr;
    ComPtr<ADOField> fingerData, id, finger;
    hr = LookUpField(fields.Get(), L"FingerData", &fingerData);
    if (SUCCEEDED(hr)) hr = LookUpField(fields.Get(), L"ID", &id);
    if (SUCCEEDED(hr)) hr = LookUpField(fields.Get(), L"Finger", &finger);
    if (FAILED(hr)) return hr;
    // Stored only after all three were found: the members are either all set or all null.
    fingerData_ = fingerData;
    id_ = id;
    finger_ = finger;
    return S_OK;
}

HRESULT CandidateSet::Open() {
    ForgetFields();
    HRESULT hr = NewRecordset(&recordset_);
    if (FAILED(hr)) return hr;
    // Forward-only is just the request. On the shared connection's client-side cursor ADO supplies
    // a static one, which is what lets Count and MoveFirst work.
    hr = OpenOnSharedConnection(recordset_.Get(), kCandidateQuery, adOpenForwardOnly, adLockReadOnly);
    if (FAILED(hr)) return hr;
    return LookUpFields();
}

// Fetches the rows afresh. The fields are dropped first, so if the query or the look-up fails,
// Template and Identity refuse until a later Open or Requery succeeds.
HRESULT CandidateSet::Requery() {
    if (!recordset_) return Refuse(kObjectClosed, L"The candidate set was never opened.");
    ForgetFields();
    _ADORecordset* recordset = recordset_.Get();
    HRESULT hr = Ado(recordset, L"Recordset.Requery", [&] { return recordset->Requery(adOptionUnspecified); });
    if (FAILED(hr)) return hr;
    return LookUpFields();
}

HRESULT CandidateSet::SetFilter(BSTR text) {
    if (!recordset_) return Refuse(kObjectClosed, L"The candidate set was never opened.");
    Variant criteria;
    // Filter takes either a criteria string or a numeric constant, so clearing it needs
    // adFilterNone as an integer. A null BSTR has length 0 and clears the filter too.
    if (SysStringLen(text) == 0) {
        V_VT(&criteria) = VT_I4;
        V_I4(&criteria) = adFilterNone;
    } else {
        HRESULT hr = SetText(&criteria, text);
        if (FAILED(hr)) return Fail(hr, L"SysAllocString");
    }
    _ADORecordset* recordset = recordset_.Get();
    return Ado(recordset, L"Recordset.Filter", [&] { return recordset->put_Filter(criteria); });
}

// With a filter set, ADO counts only the rows that pass it, so the number fits the walk that
// follows.
HRESULT CandidateSet::Count(long* count) {
    if (!count) return E_POINTER;
    *count = 0;
    if (!recordset_) return Refuse(kObjectClosed, L"The candidate set was never opened.");
    ADO_LONGPTR rows = 0;
    _ADORecordset* recordset = recordset_.Get();
    HRESULT hr = Ado(recordset, L"Recordset.RecordCount", [&] { return recordset->get_RecordCount(&rows); });
    if (FAILED(hr)) return hr;
    *count = static_cast<long>(rows);
    return S_OK;
}

// ADO reports an error when the set has no rows, so an empty result should be ruled out with Count
// first.
HRESULT CandidateSet::MoveFirst() {
    if (!recordset_) return Refuse(kObjectClosed, L"The candidate set was never opened.");
    _ADORecordset* recordset = recordset_.Get();
    return Ado(recordset, L"Recordset.MoveFirst", [&] { return recordset->MoveFirst(); });
}

// Stepping off the last row succeeds and leaves no current row; reading a field there, or stepping
// again, fails.
HRESULT CandidateSet::MoveNext() {
    if (!recordset_) return Refuse(kObjectClosed, L"The candidate set was never opened.");
    _ADORecordset* recordset = recordset_.Get();
    return Ado(recordset, L"Recordset.MoveNext", [&] { return recordset->MoveNext(); });
}

HRESULT CandidateSet::Template(VARIANT* data) {
    if (!data) return E_POINTER;
    // Initializes without clearing: `data` must not own a value on entry, or that value would
    // leak. The caller owns what is returned and clears it.
    VariantInit(data);
    if (!fingerData_) return Refuse(kObjectClosed, L"The candidate set is not open.");
    ADOField* field = fingerData_.Get();
    return Ado(field, L"Fields(\"FingerData\").Value", [&] { return field->get_Value(data); });
}

HRESULT CandidateSet::Identity(BSTR* id, long* finger) {
    if (!id || !finger) return E_POINTER;
    *id = nullptr;
    *finger = 0;
    if (!id_ || !finger_) return Refuse(kObjectClosed, L"The candidate set is not open.");
    Variant idValue, fingerValue;
    ADOField* idField = id_.Get();
    ADOField* fingerField = finger_.Get();
    HRESULT hr = Ado(idField, L"Fields(\"ID\").Value", [&] { return idField->get_Value(idValue.Out()); });
    if (FAILED(hr)) return hr;
    // Converted in place, whatever type the driver delivers. A database NULL has no text form and
    // fails here.
    hr = VariantChangeType(&idValue, &idValue, 0, VT_BSTR);
    if (FAILED(hr)) return Fail(hr, L"ID as text");
    hr = Ado(fingerField, L"Fields(\"Finger\").Value", [&] { return fingerField->get_Value(fingerValue.Out()); });
    if (FAILED(hr)) return hr;
    // A 16-bit 7 becomes a 32-bit 7; a value beyond 32 bits fails rather than being cut.
    hr = VariantChangeType(&fingerValue, &fingerValue, 0, VT_I4);
    if (FAILED(hr)) return Fail(hr, L"Finger as a 32-bit integer");
    // Reached only after both conversions succeeded, so a failure returns a null ID and finger 0,
    // and the string is freed with `idValue`. On success the caller frees it with SysFreeString.
    VARIANT text = idValue.Detach();  // its string is handed to the caller
    *id = V_BSTR(&text);
    *finger = V_I4(&fingerValue);
    return S_OK;
}

HRESULT CandidateSet::Close() {
    if (!recordset_) return Refuse(kObjectClosed, L"The candidate set was never opened.");
    // Dropped even if the close then fails, so no value can be read after this call until the set
    // is opened or re-read.
    ForgetFields();
    _ADORecordset* recordset = recordset_.Get();
    return Ado(recordset, L"Recordset.Close", [&] { return recordset->Close(); });
}

bool CandidateSet::IsOpen() const { return IsOpenRecordset(recordset_.Get()); }

bool CandidateSet::OnThreadConnection() const { return WorksOnThreadConnection(recordset_.Get()); }

}  // namespace vantor::store
