// Fingerprint_T, the one table of enrolled fingers (ID text, Finger 0 to 9, FingerData the
// template's stored form), and every operation that the library runs on it. All of them work on
// the connection that this thread's SharedConnection holds when they are called; a recordset
// keeps the connection it was opened on. Values from clients reach the database only as bound
// parameters or through the data-access layer's client-side filter, never inside SQL text.
// The library never creates, alters, updates or deletes anything in the table. docs/database.md
// ("What the library runs on the table") lists the queries.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

struct _ADORecordset;  // NOLINT(bugprone-reserved-identifier): ADO's own name
struct ADOField;

namespace vantor::store {

// The enrollment object's insert recordset: the table's columns and no rows, used only to add
// rows.
class InsertSet {
public:
    InsertSet();
    InsertSet(const InsertSet&) = delete;
    InsertSet& operator=(const InsertSet&) = delete;
    ~InsertSet();  // releases the recordset; does not close it

    // A new recordset over the sentinel query on SharedConnection (keyset cursor, batch
    // optimistic lock). Fails with the data-access error when the thread has no open
    // connection or the table cannot be opened.
    HRESULT Open();
    // AddNew, then ID := id (text), Finger := finger (32-bit integer), FingerData := data
    // (unchanged), then UpdateBatch of everything pending. When a step fails the pending row is
    // cancelled, so that nothing of it reaches the table, and the step's failure is returned;
    // `lostRace` then says whether the database refused the row as another writer's rival, as
    // its connection's Errors report: an integrity constraint (a unique key on ID and Finger
    // among them) or a transaction conflict (a deadlock, a serialization failure, a replicated
    // cluster's certification conflict). A failure of the connection itself is neither: the
    // row's fate is then unknown to this side.
    HRESULT AddRow(BSTR id, long finger, const VARIANT& data, bool* lostRace = nullptr);
    // The existence count (CountRows below) on the connection that this recordset stores
    // through: after a lost race, the server that refused the row is the one that knows the
    // rival row.
    HRESULT CountRows(BSTR id, long finger, long* count);
    // Runs the sentinel query again: the recordset is empty once more. Also the probe of its
    // connection: a recordset whose connection has gone fails it, and is left closed.
    HRESULT Requery();
    HRESULT Close();
    bool IsOpen() const;
    // Whether the recordset works on the connection that this thread's SharedConnection holds.
    bool OnThreadConnection() const;

private:
    Microsoft::WRL::ComPtr<_ADORecordset> recordset_;
};

// Whether a text column keeps `id` exactly: no NUL character (drivers cut the text there, so two
// identifiers would become one) and no unpaired surrogate (not text: a database converting to
// UTF-8 changes it).
bool ColumnHoldsText(BSTR id);

// The existence count: how many rows carry this ID and Finger, counted by a command with two
// bound parameters on SharedConnection. Fails when the thread has no open connection or the query
// cannot run; `count` is then 0.
HRESULT CountRows(BSTR id, long finger, long* count);

// The identification object's read-only snapshot of all rows, ordered by ID, then Finger, with
// the client-side filter and the walk over the rows that pass it.
class CandidateSet {
public:
    CandidateSet();
    CandidateSet(const CandidateSet&) = delete;
    CandidateSet& operator=(const CandidateSet&) = delete;
    ~CandidateSet();  // releases the recordset; does not close it

    // A new recordset over all rows on SharedConnection, asked for forward-only and read-only;
    // the connection's client-side cursor location makes it a static snapshot with an exact count.
    HRESULT Open();
    // Reads the rows again; fails with the data-access error when the set was never opened.
    HRESULT Requery();
    // Criteria text, unchanged, or no filter when `text` is empty or null. A text that the
    // data-access layer rejects as criteria fails.
    HRESULT SetFilter(BSTR text);
    // The number of rows that pass the filter.
    HRESULT Count(long* count);
    HRESULT MoveFirst();
    HRESULT MoveNext();
    // FingerData of the current row, as the data-access layer hands it out. `data` is an out
    // parameter: the caller owns the value and clears it. Called once per candidate row: it
    // reads through the Field looked up at Open/Requery and makes no other call.
    HRESULT Template(VARIANT* data);
    // ID of the current row converted to text, Finger converted to a 32-bit integer. On failure
    // `id` is null and `finger` 0.
    HRESULT Identity(BSTR* id, long* finger);
    HRESULT Close();
    bool IsOpen() const;
    // Whether the recordset works on the connection that this thread's SharedConnection holds.
    bool OnThreadConnection() const;

private:
    HRESULT LookUpFields();
    void ForgetFields();

    Microsoft::WRL::ComPtr<_ADORecordset> recordset_;
    Microsoft::WRL::ComPtr<ADOField> fingerData_;
    Microsoft::WRL::ComPtr<ADOField> id_;
    Microsoft::WRL::ComPtr<ADOField> finger_;
};

}  // namespace vantor::store
