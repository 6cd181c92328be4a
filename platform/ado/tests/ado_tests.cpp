// The data access classes through the registry, as a client creates them, on SQLite and on the
// PostgreSQL test server. Written against adoint.h and adoid.h only (plus the registration rule
// and the FROM parser at the end), so the same cases would run against another implementation of
// these interfaces.
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ado_stubs.h"
#include "odbc.h"
#include "registration.h"
#include "test_helpers.h"

using Microsoft::WRL::ComPtr;

namespace {

using adotest::Bstr;
using adotest::LastError;

// Places an ADO error number in the low 16 bits of a failure HRESULT: Ado(3704) is 0x800A0000 |
// 0x0E78 = 0x800A0E78. The OR is done on unsigned values, and the cast then gives the negative
// number that FAILED recognises. The number must fit in 16 bits, or it would change the facility.
constexpr HRESULT Ado(int number) { return static_cast<HRESULT>(0x800A0000u | unsigned(number)); }

// ---- VARIANT and BSTR helpers ------------------------------------------------------------------

struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  // Initialises first, because VariantCopy clears its destination before it writes and would
  // otherwise try to free whatever the memory held. The copy owns its own string or array, or a
  // reference of its own to an object. A VT_BYREF value is copied as the bare pointer, so the
  // variable it points to must outlive both.
  Var(const Var& other) { VariantInit(&v), VariantCopy(&v, const_cast<VARIANT*>(&other.v)); }
  // Deleted because a memberwise assignment would copy the VARIANT's bits, and two destructors
  // would then free the same string, array or object reference.
  Var& operator=(const Var&) = delete;
  ~Var() { VariantClear(&v); }
  // Lets a Var stand directly as a VARIANT* output argument. It does not clear what the Var holds,
  // unlike the & of a ComPtr, which releases first, so give it a fresh Var wherever the callee is
  // going to write a value.
  VARIANT* operator&() { return &v; }
};

// The length is passed along, so embedded zeros survive, and an empty string becomes an allocated
// BSTR of length 0 rather than a null one. The filter tests depend on that when they pass
// Text(L"") to remove a filter.
Var Text(const std::wstring& s) {
  Var r;
  r.v.vt = VT_BSTR;
  r.v.bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
  return r;
}

// A VT_I4, used for cell values and also where a member takes either a number or a text: as a
// column ordinal in Fields.Item and as adFilterNone in Filter.
Var Int(LONG n) {
  Var r;
  r.v.vt = VT_I4;
  r.v.lVal = n;
  return r;
}

// Builds a one-dimensional, zero-based byte array, the form in which binary cells are written and
// in which AsBytes expects them back. The copy is skipped for an empty vector, whose data() may be
// null. Writing to pvData without locking is fine here because nobody else has seen the array yet.
Var Bytes(const std::vector<unsigned char>& bytes) {
  Var r;
  r.v.vt = VT_ARRAY | VT_UI1;
  r.v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
  if (!bytes.empty()) memcpy(r.v.parray->pvData, bytes.data(), bytes.size());
  return r;
}

// Automation's mark for an optional argument that was left out. It is not the same as VT_EMPTY:
// the Filter property, for one, is expected to refuse an empty VARIANT with 3001.
Var Missing() {
  Var r;
  r.v.vt = VT_ERROR;
  r.v.scode = DISP_E_PARAMNOTFOUND;
  return r;
}

// QueryInterface adds a reference, which the Var's destructor gives back. Callers write
// Object(x).v inside a call, so the VARIANT lives until that whole expression ends.
Var Object(IUnknown* object) {
  Var r;
  object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&r.v.pdispVal));
  r.v.vt = VT_DISPATCH;
  return r;
}

// A wrong type is recorded as a test failure, but the function still returns, with an empty text,
// so a loop over rows such as Ids can go on after a NULL cell.
std::wstring AsText(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_BSTR);
  return v.vt == VT_BSTR ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : L"";
}

// Takes the size from the first bound only, which is the whole size for a one-dimensional array. A
// value of another type is recorded as a failure and read as no bytes, so parray is not touched
// for a NULL cell.
std::vector<unsigned char> AsBytes(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  if (v.vt != (VT_ARRAY | VT_UI1)) return {};
  const auto* data = static_cast<const unsigned char*>(v.parray->pvData);
  return {data, data + v.parray->rgsabound[0].cElements};
}

std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += c < 128 ? char(c) : '?';
  return out;
}

// Reproducible bytes that depend on position and seed, so a test can rebuild what it stored
// instead of keeping it. With seed 1, byte 0 is 7 and byte 8 is (1048 + 7) ^ 1 = 1054, cut to 30.
// Without the XOR of i >> 3 the bytes would repeat every 256, and a piece lost or swapped at such
// a distance would go unnoticed.
std::vector<unsigned char> Pattern(size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed * 7) ^ (i >> 3));
  return bytes;
}

// ---- the two databases -------------------------------------------------------------------------

struct Backend {
  // More than a label: it ends the generated test names, and some tests compare it with "SQLite"
  // or "PostgreSQL" to choose what they expect, so a renamed backend would take the wrong branch.
  const char* name;
  std::wstring connection;  // empty: not available in this run
  // The database's own name for a binary column, spliced into each CREATE TABLE of Fingerprint_T.
  const wchar_t* blob_type;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a test's parameter.
// Without it the struct would be dumped as raw bytes; with it the output shows the name and leaves
// the connection string out.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// An unset variable and an empty one give the same result, which the callers read as "not
// configured". Each byte becomes one wide character without decoding, so only ASCII values come
// through unchanged.
std::wstring Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::wstring(value, value + strlen(value)) : L"";
}

// The variable holds just the database path. The driver part is added only when there is a path;
// otherwise the connection would not be empty and SetUp would try to open it instead of skipping.
Backend SQLite() {
  std::wstring db = Environment("VANTOR_SQLITE_DB");
  return {"SQLite", db.empty() ? L"" : L"Driver=SQLite3;Database=" + db, L"BLOB"};
}

// Unlike the SQLite variable, this one holds a complete connection string. The login test further
// down also searches it for the user and password in one fixed spelling.
Backend PostgreSQL() { return {"PostgreSQL", Environment("VANTOR_PG"), L"bytea"}; }

// Goes through the registry by class identifier, so it needs the classes registered and COM
// initialised on this thread, which main does. The connection comes back closed and with its
// default settings. After a failure it is null, with the failure already recorded.
ComPtr<_ADOConnection> NewConnection() {
  ComPtr<_ADOConnection> connection;
  HRESULT hr = CoCreateInstance(CLSID_CADOConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADOConnection,
                                reinterpret_cast<void**>(connection.GetAddressOf()));
  EXPECT_EQ(hr, S_OK) << "ADODB.Connection is not registered";
  return connection;
}

// The recordset starts closed, with neither source nor connection; the tests for closed objects
// use it just like this.
ComPtr<_ADORecordset> NewRecordset() {
  ComPtr<_ADORecordset> recordset;
  HRESULT hr = CoCreateInstance(CLSID_CADORecordset, nullptr, CLSCTX_INPROC_SERVER, IID_IADORecordset,
                                reinterpret_cast<void**>(recordset.GetAddressOf()));
  EXPECT_EQ(hr, S_OK);
  return recordset;
}

ComPtr<_ADOCommand> NewCommand() {
  ComPtr<_ADOCommand> command;
  HRESULT hr = CoCreateInstance(CLSID_CADOCommand, nullptr, CLSCTX_INPROC_SERVER, IID_IADOCommand,
                                reinterpret_cast<void**>(command.GetAddressOf()));
  EXPECT_EQ(hr, S_OK);
  return command;
}

// Every test gets one open connection with client-side cursors and a newly created, empty
// Fingerprint_T, and runs once for each Backend. The table is a real one in the configured
// database and is dropped by the next SetUp, not after the test, so two runs against the same
// database at the same time would destroy each other's rows.
class Database : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // Returns from SetUp at once, and GoogleTest then leaves out the test body, so the bodies may
    // take an open connection for granted.
    if (GetParam().connection.empty()) GTEST_SKIP() << GetParam().name << " is not configured";
    connection_ = NewConnection();
    ASSERT_TRUE(connection_);
    // Recordsets opened on this connection inherit the location. With client-side cursors every
    // type opens as a static copy with an exact RecordCount; on the default server side a
    // forward-only recordset would make Count return -1 and most tests here would fail.
    ASSERT_EQ(connection_->put_CursorLocation(adUseClient), S_OK);
    ASSERT_EQ(connection_->put_ConnectionTimeout(25), S_OK);
    // The user and password arguments are empty strings, which leaves the login given in the
    // connection string in force.
    ASSERT_EQ(connection_->Open(Bstr(GetParam().connection), Bstr(L""), Bstr(L""), adConnectUnspecified), S_OK)
        << Narrow(LastError());
    // Removes what an earlier test or an interrupted run left behind. The new table has no key, so
    // equal IDs are allowed unless a test adds an index.
    Run(L"DROP TABLE IF EXISTS Fingerprint_T");
    Run(std::wstring(L"CREATE TABLE Fingerprint_T (ID text, Finger integer, FingerData ") + GetParam().blob_type +
        L")");
  }

  // The assertion returns from Run only, not from the test that called it. A caller that cannot go
  // on after a failed statement has to check HasFatalFailure itself.
  void Run(const std::wstring& sql) {
    ASSERT_EQ(connection_->Execute(Bstr(sql), nullptr, adExecuteNoRecords, nullptr), S_OK)
        << Narrow(sql) << ": " << Narrow(LastError());
  }

  // Opens on the fixture's connection and hands the recordset back even when Open failed; the
  // failure is recorded with the statement and the error text, and the recordset is then still
  // closed.
  ComPtr<_ADORecordset> Open(const std::wstring& sql, CursorTypeEnum cursor, LockTypeEnum lock) {
    ComPtr<_ADORecordset> recordset = NewRecordset();
    HRESULT hr = recordset->Open(Text(sql).v, Object(connection_.Get()).v, cursor, lock, adCmdUnspecified);
    EXPECT_EQ(hr, S_OK) << Narrow(sql) << ": " << Narrow(LastError());
    return recordset;
  }

  // A client-side copy of the table as it is now: rows stored later appear only after Requery or
  // in a new Snapshot. Sorting by Finger as well fixes the order of rows that share an ID.
  ComPtr<_ADORecordset> Snapshot() {
    return Open(L"SELECT * FROM Fingerprint_T ORDER BY ID, Finger", adOpenForwardOnly, adLockReadOnly);
  }

  // The condition names an ID that no test stores, so the result has the table's columns but no
  // rows. The batch lock lets AddNew work and holds new rows back until UpdateBatch. The question
  // mark stands inside a quoted literal and must not be taken for a parameter marker.
  ComPtr<_ADORecordset> InsertSet() {
    return Open(L"SELECT * FROM Fingerprint_T WHERE ID ='?$!&'", adOpenKeyset, adLockBatchOptimistic);
  }

  // AddNew, the three fields, UpdateBatch: the library's row insert.
  void Insert(_ADORecordset* rs, const std::wstring& id, LONG finger, const std::vector<unsigned char>& data) {
    ASSERT_EQ(rs->AddNew(Missing().v, Missing().v), S_OK) << Narrow(LastError());
    SetField(rs, L"ID", Text(id));
    SetField(rs, L"Finger", Int(finger));
    SetField(rs, L"FingerData", Bytes(data));
    // Stores every pending row of the recordset, not just this one, so a test that has an
    // unfinished AddNew of its own should cancel it before calling Insert. The recordset stays
    // open and can take the next row without a Requery.
    ASSERT_EQ(rs->UpdateBatch(adAffectAll), S_OK) << Narrow(LastError());
  }

  // The field belongs to a column and follows the recordset's current row, so it can be fetched
  // even when there is no row; reading its value is what then fails. An unknown name is recorded
  // as a failure and returns null.
  static ComPtr<ADOField> GetField(_ADORecordset* rs, const std::wstring& name) {
    ComPtr<ADOFields> fields;
    EXPECT_EQ(rs->get_Fields(&fields), S_OK);
    ComPtr<ADOField> field;
    EXPECT_EQ(fields->get_Item(Text(name).v, &field), S_OK) << Narrow(name);
    return field;
  }

  // The value is taken as a copy, so the caller's Var keeps its content. A by-reference VARIANT
  // still points at the caller's variable after that copy. As in Run, a failed assertion leaves
  // only this helper.
  static void SetField(_ADORecordset* rs, const std::wstring& name, Var value) {
    ComPtr<ADOField> field = GetField(rs, name);
    ASSERT_TRUE(field);
    ASSERT_EQ(field->put_Value(value.v), S_OK) << Narrow(LastError());
  }

  // Returns an owned copy of the cell. If the field is missing or the read fails, the result stays
  // VT_EMPTY, which AsText and AsBytes then report as a wrong type.
  static Var Value(_ADORecordset* rs, const std::wstring& name) {
    Var value;
    ComPtr<ADOField> field = GetField(rs, name);
    if (field) {
      EXPECT_EQ(field->get_Value(&value), S_OK) << Narrow(LastError());
    }
    return value;
  }

  // Counts the rows that pass the current filter, including a row just added. The result -1 is
  // also a valid answer, from a forward-only server-side cursor; a call that failed shows up
  // through the expectation instead.
  static long Count(_ADORecordset* rs) {
    ADO_LONGPTR count = -1;
    EXPECT_EQ(rs->get_RecordCount(&count), S_OK);
    return static_cast<long>(count);
  }

  static bool AtEnd(_ADORecordset* rs) {
    VARIANT_BOOL eof = VARIANT_FALSE;
    EXPECT_EQ(rs->get_EOF(&eof), S_OK);
    return eof == VARIANT_TRUE;
  }

  // The IDs of the rows the recordset presents, walked from the first.
  static std::vector<std::wstring> Ids(_ADORecordset* rs) {
    std::vector<std::wstring> ids;
    // MoveFirst on an empty recordset fails with 3021, so it is left out there. A cursor without a
    // count reports -1 and is walked from its current row. Either way the recordset ends up at
    // EOF.
    if (Count(rs) > 0) {
      EXPECT_EQ(rs->MoveFirst(), S_OK);
    }
    while (!AtEnd(rs)) {
      ids.push_back(AsText(Value(rs, L"ID").v));
      EXPECT_EQ(rs->MoveNext(), S_OK);
    }
    return ids;
  }

  ComPtr<_ADOConnection> connection_;
};

// The last part of each test's name, as in Both/Database.LargeValuesAreReadWhole/SQLite.
// GoogleTest requires it to be unique within the suite and made of letters, digits and
// underscores.
std::string BackendName(const testing::TestParamInfo<Backend>& info) { return info.param.name; }

// ---- storing and reading rows ------------------------------------------------------------------

TEST_P(Database, StoredRowsReadBackByteForByte) {
  // Texts that would break a statement if they were spliced into SQL: quotes, a semicolon, a
  // comment mark and a percent sign. One has letters outside ASCII, and the last begins with the
  // same characters as InsertSet's sentinel without being equal to it.
  const std::wstring ids[] = {L"O'Brien \"the\" 1st",      L"semi;colon", L"dash -- comment", L"100% sure",
                              L"Žluťoučký kůň Ærøskøbing", L"?$!&x"};
  ComPtr<_ADORecordset> insert = InsertSet();
  ASSERT_TRUE(insert);
  EXPECT_EQ(Count(insert.Get()), 0);
  LONG finger = 0;
  for (const auto& id : ids) {
    // Ties the three columns together: the row of ids[i] has Finger i and the bytes of seed i + 1,
    // so any one of them tells what the other two must be.
    Insert(insert.Get(), id, finger, Pattern(2000, unsigned(finger + 1)));
    ++finger;
  }

  ComPtr<_ADORecordset> snapshot = Snapshot();
  ASSERT_EQ(Count(snapshot.Get()), 6);
  // The columns by ordinal: their names (as the database spells them) and ADO types.
  const wchar_t* names[] = {L"id", L"finger", L"fingerdata"};
  for (long i = 0; i < 3; ++i) {
    ComPtr<ADOFields> fields;
    ASSERT_EQ(snapshot->get_Fields(&fields), S_OK);
    ComPtr<ADOField> field;
    ASSERT_EQ(fields->get_Item(Int(i).v, &field), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(field->get_Name(&name), S_OK);
    // Compared without regard to case, because PostgreSQL folds unquoted names to lower case while
    // SQLite keeps them as written in CREATE TABLE.
    EXPECT_EQ(_wcsicmp(name, names[i]), 0) << Narrow(name);
    SysFreeString(name);
    DataTypeEnum type = adEmpty;
    ASSERT_EQ(field->get_Type(&type), S_OK);
    // The text and binary columns are declared without a length, so a driver may describe them as
    // variable or as long types; both are accepted. The integer column has just one right answer.
    const bool expected = i == 0   ? (type == adVarWChar || type == adLongVarWChar)
                          : i == 1 ? type == adInteger
                                   : (type == adVarBinary || type == adLongVarBinary);
    EXPECT_TRUE(expected) << "column " << i << " has type " << type;
  }
  for (long i = 0; i < 6; ++i) {
    Var id = Value(snapshot.Get(), L"id");  // field names are case-insensitive
    Var number = Value(snapshot.Get(), L"Finger");
    Var data = Value(snapshot.Get(), L"FingerData");
    ASSERT_EQ(number.v.vt, VT_I4);
    const std::wstring text = AsText(id.v);
    // The row is looked up by its text, not by its position, because the two databases may sort
    // quotes, signs and accented letters differently. An index of 6 after the loop means the text
    // matches none of the stored ones.
    size_t index = 0;
    while (index < 6 && ids[index] != text) ++index;
    ASSERT_LT(index, 6u) << Narrow(text);
    EXPECT_EQ(number.v.lVal, LONG(index));
    EXPECT_EQ(AsBytes(data.v), Pattern(2000, unsigned(index + 1)));
    ASSERT_EQ(snapshot->MoveNext(), S_OK);
  }
  EXPECT_TRUE(AtEnd(snapshot.Get()));
}

TEST_P(Database, SentinelSetAddsRowsAndRequeryEmptiesIt) {
  ComPtr<_ADORecordset> insert = InsertSet();
  // Opened before the insert, so that it is out of date by the time it is checked at the end: it
  // must still count 0 until its own Requery.
  ComPtr<_ADORecordset> before = Snapshot();
  Insert(insert.Get(), L"anna", 1, Pattern(400, 1));
  // The added row stays the recordset's current row until Requery runs the sentinel again.
  EXPECT_EQ(Count(insert.Get()), 1);
  EXPECT_EQ(AsText(Value(insert.Get(), L"ID").v), L"anna");
  ASSERT_EQ(insert->Requery(adOptionUnspecified), S_OK) << Narrow(LastError());
  EXPECT_EQ(Count(insert.Get()), 0);
  Insert(insert.Get(), L"anna", 2, Pattern(400, 2));
  ASSERT_EQ(insert->Requery(adOptionUnspecified), S_OK);

  // A snapshot sees the rows stored after it was opened only once it is re-read.
  EXPECT_EQ(Count(before.Get()), 0);
  ASSERT_EQ(before->Requery(adOptionUnspecified), S_OK) << Narrow(LastError());
  EXPECT_EQ(Count(before.Get()), 2);
  // Requery puts the recordset back on its first row, and with equal IDs the sort by Finger makes
  // that the row with 1.
  EXPECT_EQ(Value(before.Get(), L"Finger").v.lVal, 1);
}

TEST_P(Database, CancelBatchDropsPendingRowsAndNullsTravel) {
  ComPtr<_ADORecordset> insert = InsertSet();
  ASSERT_EQ(insert->AddNew(Missing().v, Missing().v), S_OK);
  SetField(insert.Get(), L"ID", Text(L"dropped"));
  // Starts with a value other than the expected one, so a call that returned S_OK without writing
  // its output would be caught.
  EditModeEnum mode = adEditNone;
  EXPECT_EQ(insert->get_EditMode(&mode), S_OK);
  EXPECT_EQ(mode, adEditAdd);
  ASSERT_EQ(insert->CancelBatch(adAffectAll), S_OK);
  EXPECT_EQ(Count(insert.Get()), 0);

  // Only the fields that were set are inserted: the others stay NULL.
  ASSERT_EQ(insert->AddNew(Missing().v, Missing().v), S_OK);
  SetField(insert.Get(), L"ID", Text(L"only id"));
  // FingerData is set to NULL explicitly while Finger is not set at all. Both must read back as
  // VT_NULL, so the insert has to handle a null value as well as a column that it leaves out.
  Var null;
  null.v.vt = VT_NULL;
  SetField(insert.Get(), L"FingerData", null);
  ASSERT_EQ(insert->UpdateBatch(adAffectAll), S_OK) << Narrow(LastError());
  ComPtr<_ADORecordset> snapshot = Snapshot();
  ASSERT_EQ(Count(snapshot.Get()), 1);
  EXPECT_EQ(AsText(Value(snapshot.Get(), L"ID").v), L"only id");
  EXPECT_EQ(Value(snapshot.Get(), L"Finger").v.vt, VT_NULL);
  EXPECT_EQ(Value(snapshot.Get(), L"FingerData").v.vt, VT_NULL);
}

TEST_P(Database, FieldValueTakesByReferenceVariants) {
  ComPtr<_ADORecordset> insert = InsertSet();
  ASSERT_EQ(insert->AddNew(Missing().v, Missing().v), S_OK);
  Var id = Text(L"by ref"), finger = Int(7), data = Bytes(Pattern(50, 3));
  // One Var, retagged for three kinds of reference: to a whole VARIANT, to a LONG and to an array
  // pointer. The pointers share the same union storage, so tag and pointer must be changed
  // together, and id, finger and data must stay alive and unchanged while ref points at them.
  Var ref;
  ref.v.vt = VT_BYREF | VT_VARIANT;
  ref.v.pvarVal = &id.v;
  SetField(insert.Get(), L"ID", ref);
  ref.v.vt = VT_BYREF | VT_I4;
  ref.v.plVal = &finger.v.lVal;
  SetField(insert.Get(), L"Finger", ref);
  ref.v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  ref.v.pparray = &data.v.parray;
  SetField(insert.Get(), L"FingerData", ref);
  ref.v.vt = VT_EMPTY;  // nothing to free: it only pointed at the others
  ASSERT_EQ(insert->UpdateBatch(adAffectAll), S_OK) << Narrow(LastError());
  ComPtr<_ADORecordset> snapshot = Snapshot();
  ASSERT_EQ(Count(snapshot.Get()), 1);
  EXPECT_EQ(AsText(Value(snapshot.Get(), L"ID").v), L"by ref");
  EXPECT_EQ(Value(snapshot.Get(), L"Finger").v.lVal, 7);
  EXPECT_EQ(AsBytes(Value(snapshot.Get(), L"FingerData").v), Pattern(50, 3));
}

TEST_P(Database, LargeValuesAreReadWhole) {
  // Larger than one read from the driver: text and binary cells come back in several pieces.
  std::wstring id(20000, L'x');
  // A running alphabet instead of one repeated letter, so a piece that is missing, doubled or out
  // of order changes the text.
  for (size_t i = 0; i < id.size(); ++i) id[i] = wchar_t(L'a' + i % 26);
  // The last character replaces an 'f' (19999 % 26 is 5) with one that takes two bytes in UTF-8.
  // The text then has 20000 characters but 20001 bytes there, so code that mixes up the two
  // lengths loses or adds something at the end.
  id[19999] = L'\u00E9';
  // An odd size, so reading in pieces of any even length leaves a shorter last piece, whose length
  // has to be respected.
  const std::vector<unsigned char> data = Pattern(70001, 9);
  ComPtr<_ADORecordset> insert = InsertSet();
  Insert(insert.Get(), id, 1, data);
  ComPtr<_ADORecordset> snapshot = Snapshot();
  ASSERT_EQ(Count(snapshot.Get()), 1);
  EXPECT_EQ(AsText(Value(snapshot.Get(), L"ID").v), id);
  EXPECT_EQ(AsBytes(Value(snapshot.Get(), L"FingerData").v), data);
  ADO_LONGPTR size = 0;
  EXPECT_EQ(GetField(snapshot.Get(), L"FingerData")->get_ActualSize(&size), S_OK);
  EXPECT_EQ(size, 70001);
}

// ---- Command parameters -----------------------------------------------------------------------

TEST_P(Database, CommandParametersAreBoundNotSpliced) {
  ComPtr<_ADORecordset> insert = InsertSet();
  const std::wstring tricky = L"it's; -- ? %";
  Insert(insert.Get(), tricky, 3, Pattern(10, 1));
  Insert(insert.Get(), tricky, 4, Pattern(10, 2));
  Insert(insert.Get(), L"other", 3, Pattern(10, 3));

  // Builds a new command each time, opens a recordset with the command as its source and returns
  // the number of matching rows. The markers have no names in the statement, so the order of the
  // two Append calls decides which value goes to which question mark.
  auto existence = [&](const std::wstring& id, LONG finger) {
    ComPtr<_ADOCommand> command = NewCommand();
    EXPECT_EQ(command->putref_ActiveConnection(connection_.Get()), S_OK);
    EXPECT_EQ(command->put_CommandText(Bstr(L"SELECT ID FROM Fingerprint_T WHERE ID = ? AND Finger = ?")), S_OK);
    ComPtr<ADOParameters> parameters;
    EXPECT_EQ(command->get_Parameters(&parameters), S_OK);
    ComPtr<_ADOParameter> p1, p2;
    EXPECT_EQ(command->CreateParameter(Bstr(L"ID"), adVarWChar, adParamInput, 255, Text(id).v, &p1), S_OK);
    EXPECT_EQ(command->CreateParameter(Bstr(L"Finger"), adInteger, adParamInput, 4, Int(finger).v, &p2), S_OK);
    EXPECT_EQ(parameters->Append(p1.Get()), S_OK);
    EXPECT_EQ(parameters->Append(p2.Get()), S_OK);
    ComPtr<_ADORecordset> rs = NewRecordset();
    EXPECT_EQ(rs->Open(Object(command.Get()).v, Object(connection_.Get()).v, adOpenForwardOnly, adLockReadOnly,
                       adCmdUnspecified),
              S_OK)
        << Narrow(LastError());
    long count = Count(rs.Get());
    EXPECT_EQ(rs->Close(), S_OK);
    return count;
  };
  EXPECT_EQ(existence(tricky, 3), 1);
  EXPECT_EQ(existence(tricky, 4), 1);
  EXPECT_EQ(existence(tricky, 5), 0);
  // Spliced into the statement, this text would give ID = 'other' OR '1'='1' AND Finger = 3, which
  // matches the two rows with Finger 3. Bound as a value it is just an ID that nobody has, so the
  // count is 0.
  EXPECT_EQ(existence(L"other' OR '1'='1", 3), 0);
}

TEST_P(Database, CommandExecuteAndTextParameters) {
  ComPtr<_ADOCommand> command = NewCommand();
  ASSERT_EQ(command->put_ActiveConnection(Object(connection_.Get()).v), S_OK);
  ASSERT_EQ(command->put_CommandText(Bstr(L"INSERT INTO Fingerprint_T (ID, Finger) VALUES (?, ?)")), S_OK);
  ComPtr<ADOParameters> parameters;
  ASSERT_EQ(command->get_Parameters(&parameters), S_OK);
  ComPtr<_ADOParameter> id, finger;
  ASSERT_EQ(command->CreateParameter(Bstr(L"ID"), adBSTR, adParamInput, 0, Text(L"cmd").v, &id), S_OK);
  // The parameter is declared as an integer but gets the text 9, so the call has to accept a value
  // whose type differs from the declared one.
  ASSERT_EQ(command->CreateParameter(Bstr(L"F"), adInteger, adParamInput, 0, Text(L"9").v, &finger), S_OK);
  ASSERT_EQ(parameters->Append(id.Get()), S_OK);
  ASSERT_EQ(parameters->Append(finger.Get()), S_OK);
  Var affected;
  ASSERT_EQ(command->Execute(&affected, nullptr, adExecuteNoRecords, nullptr), S_OK) << Narrow(LastError());
  EXPECT_EQ(affected.v.lVal, 1);
  // The parameter's value can change between runs.
  ASSERT_EQ(id->put_Value(Text(L"cmd2").v), S_OK);
  // Runs the same command again with the same two parameter objects: the new ID is picked up, and
  // the finger value is still the one from the first run.
  ASSERT_EQ(command->Execute(nullptr, nullptr, adExecuteNoRecords, nullptr), S_OK);
  ComPtr<_ADORecordset> snapshot = Snapshot();
  EXPECT_EQ(Ids(snapshot.Get()), (std::vector<std::wstring>{L"cmd", L"cmd2"}));
}

// Command.CommandTimeout reaches the driver as the statement's query timeout, as ADO hands it to
// the provider (PostgreSQL's driver cancels the statement; SQLite has no statement that sleeps).
TEST_P(Database, ACommandsOwnTimeoutEndsItsStatement) {
  if (std::string(GetParam().name) != "PostgreSQL") GTEST_SKIP() << "no statement that waits";
  ComPtr<_ADOCommand> command = NewCommand();
  ASSERT_EQ(command->put_ActiveConnection(Object(connection_.Get()).v), S_OK);
  ASSERT_EQ(command->put_CommandText(Bstr(L"SELECT pg_sleep(20)")), S_OK);
  ASSERT_EQ(command->put_CommandTimeout(1), S_OK);
  const ULONGLONG start = GetTickCount64();
  ComPtr<_ADORecordset> rows;
  EXPECT_TRUE(FAILED(command->Execute(nullptr, nullptr, adOptionUnspecified, &rows)));
  const ULONGLONG took = GetTickCount64() - start;
  // The lower limit shows that the statement really waited and did not fail at once for some other
  // reason. It is a little under the 1 s timeout because the tick count advances in coarse steps.
  // The upper limit is far below the 20 s that the statement would sleep.
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 5000u) << "the connection's 30 s applied, not the command's 1 s";
  EXPECT_NE(LastError().find(L"cancel"), std::wstring::npos) << Narrow(LastError());
}

// ---- filter -------------------------------------------------------------------------------------

class FilterTest : public Database {
 protected:
  void SetUp() override {
    Database::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so without this
    // check the statements below would run on a connection that is missing or not open.
    if (IsSkipped() || HasFatalFailure()) return;
    Run(L"DROP TABLE IF EXISTS Filter_T");
    // The name with a space needs quotes in SQL and square brackets in a filter.
    Run(L"CREATE TABLE Filter_T (ID text, Finger integer, \"Taken On\" timestamp)");
    // Finger counts up from 0 in the order of the inserts, so sorting by it gives the same row
    // order on both databases, whatever their rules for text. The IDs differ in case, one contains
    // a quote, and the last row has no timestamp.
    Run(L"INSERT INTO Filter_T VALUES ('alice', 0, '2024-01-15 10:00:00')");
    Run(L"INSERT INTO Filter_T VALUES ('Bob', 1, '2024-02-01 00:00:00')");
    Run(L"INSERT INTO Filter_T VALUES ('carol o''neil', 2, '2024-03-10 08:30:00')");
    Run(L"INSERT INTO Filter_T VALUES ('dave smith', 3, '2024-04-20 12:00:00')");
    Run(L"INSERT INTO Filter_T VALUES ('Eve', 4, NULL)");
    rs_ = Open(L"SELECT * FROM Filter_T ORDER BY Finger", adOpenForwardOnly, adLockReadOnly);
  }
  // Read-only and opened with the fixture's client-side cursor, so despite the forward-only type
  // asked for it has a count and can move back.
  ComPtr<_ADORecordset> rs_;
};

struct Criterion {
  const wchar_t* text;
  // What put_Filter itself must return. For a failure the list of ids below is left empty and is
  // not looked at.
  HRESULT result;
  std::vector<std::wstring> ids;
};

TEST_P(FilterTest, CriteriaSelectRowsOnTheClient) {
  // Text compares without regard to case. A wildcard may stand at the end or at both ends, but not
  // just at the front or in the middle. An OR inside parentheses cannot be joined to something
  // else by AND, though ANDs may be joined by OR. For [Taken On] > #2024-02-01#, Bob's timestamp
  // is exactly that midnight and so not greater, and Eve's NULL does not pass, which leaves carol
  // and dave.
  const Criterion cases[] = {
      {L"ID = 'alice'", S_OK, {L"alice"}},
      {L"ID = 'ALICE'", S_OK, {L"alice"}},
      {L"ID = 'carol o''neil'", S_OK, {L"carol o'neil"}},
      {L"ID <> 'bob'", S_OK, {L"alice", L"carol o'neil", L"dave smith", L"Eve"}},
      {L"Finger > 2", S_OK, {L"dave smith", L"Eve"}},
      {L"Finger >= 2", S_OK, {L"carol o'neil", L"dave smith", L"Eve"}},
      {L"Finger < 1", S_OK, {L"alice"}},
      {L"Finger <= 1", S_OK, {L"alice", L"Bob"}},
      {L"Finger = 3", S_OK, {L"dave smith"}},
      {L"ID LIKE 'da*'", S_OK, {L"dave smith"}},
      {L"ID LIKE 'B%'", S_OK, {L"Bob"}},
      {L"ID LIKE '*o*'", S_OK, {L"Bob", L"carol o'neil"}},
      {L"ID LIKE '%E%'", S_OK, {L"alice", L"carol o'neil", L"dave smith", L"Eve"}},
      {L"[Taken On] > #2024-02-01#", S_OK, {L"carol o'neil", L"dave smith"}},
      {L"[Taken On] = #1/15/2024 10:00:00 AM#", S_OK, {L"alice"}},
      {L"ID = 'alice' OR Finger = 4", S_OK, {L"alice", L"Eve"}},
      {L"Finger > 0 AND Finger < 3", S_OK, {L"Bob", L"carol o'neil"}},
      {L"(ID = 'alice' AND Finger = 0) OR (ID LIKE 'e*' AND Finger = 4)", S_OK, {L"alice", L"Eve"}},
      {L"ID = 'nobody'", S_OK, {}},
      {L"ID LIKE '*ce'", Ado(3001), {}},
      {L"ID LIKE 'a*e'", Ado(3001), {}},
      {L"(ID = 'alice' OR Finger = 4) AND Finger = 0", Ado(3001), {}},
      {L"Finger = 0 AND (ID = 'alice' OR ID = 'Bob')", Ado(3001), {}},
      {L"ID = alice", Ado(3001), {}},
      {L"ID = 'alice", Ado(3001), {}},
      {L"Finger > 'lots'", Ado(3001), {}},
      {L"Nobody = 1", Ado(3265), {}},
      {L"[No Such Field] = 'x'", Ado(3265), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // Removes the previous case's filter, so that "the earlier one" after a refusal is no filter
    // at all, with all 5 rows.
    ASSERT_EQ(rs_->put_Filter(Text(L"").v), S_OK);
    HRESULT hr = rs_->put_Filter(Text(c.text).v);
    ASSERT_EQ(hr, c.result) << Narrow(LastError());
    if (FAILED(hr)) {
      EXPECT_FALSE(LastError().empty());
      EXPECT_EQ(Count(rs_.Get()), 5) << "a refused filter leaves the earlier one";
      continue;
    }
    EXPECT_EQ(Count(rs_.Get()), long(c.ids.size()));
    EXPECT_EQ(Ids(rs_.Get()), c.ids);
  }
}

TEST_P(FilterTest, SettingAFilterMovesToTheFirstPassingRow) {
  // Starts from the last row, Eve, which also passes the new filter. If setting a filter merely
  // kept the position, the next check would read Eve instead of the first passing row.
  ASSERT_EQ(rs_->MoveLast(), S_OK);
  ASSERT_EQ(rs_->put_Filter(Text(L"Finger >= 2").v), S_OK);
  EXPECT_EQ(AsText(Value(rs_.Get(), L"ID").v), L"carol o'neil");
  Var current;
  ASSERT_EQ(rs_->get_Filter(&current), S_OK);
  EXPECT_EQ(AsText(current.v), L"Finger >= 2");
  // The number 0 (adFilterNone) and "" both remove it.
  ASSERT_EQ(rs_->put_Filter(Int(adFilterNone).v), S_OK);
  EXPECT_EQ(Count(rs_.Get()), 5);
  EXPECT_EQ(AsText(Value(rs_.Get(), L"ID").v), L"alice");
  ASSERT_EQ(rs_->put_Filter(Text(L"ID = 'Eve'").v), S_OK);
  EXPECT_EQ(Count(rs_.Get()), 1);
  ASSERT_EQ(rs_->put_Filter(Text(L"").v), S_OK);
  EXPECT_EQ(Count(rs_.Get()), 5);
  // A filter that passes nothing leaves BOF and EOF both true.
  ASSERT_EQ(rs_->put_Filter(Text(L"Finger > 100").v), S_OK);
  VARIANT_BOOL bof = VARIANT_FALSE;
  ASSERT_EQ(rs_->get_BOF(&bof), S_OK);
  EXPECT_TRUE(bof && AtEnd(rs_.Get()));
  Var value;
  // Fetching the field works without a current row; it is the read of its value that must fail,
  // with 3021.
  ComPtr<ADOField> field = GetField(rs_.Get(), L"ID");
  EXPECT_EQ(field->get_Value(&value), Ado(3021));
}

TEST_P(FilterTest, FilterHoldsForNewRowsAndAcrossRequery) {
  // A recordset of its own, because rs_ is read-only and would refuse AddNew.
  ComPtr<_ADORecordset> rs = Open(L"SELECT * FROM Filter_T ORDER BY Finger", adOpenKeyset, adLockBatchOptimistic);
  ASSERT_EQ(rs->put_Filter(Text(L"Finger >= 3").v), S_OK);
  ASSERT_EQ(Count(rs.Get()), 2);
  // A row added under a filter is shown until it is cancelled.
  ASSERT_EQ(rs->AddNew(Missing().v, Missing().v), S_OK);
  EXPECT_EQ(Count(rs.Get()), 3);
  ASSERT_EQ(rs->CancelBatch(adAffectAll), S_OK);
  EXPECT_EQ(Ids(rs.Get()), (std::vector<std::wstring>{L"dave smith", L"Eve"}));
  ASSERT_EQ(rs->AddNew(Missing().v, Missing().v), S_OK);
  SetField(rs.Get(), L"ID", Text(L"frank"));
  SetField(rs.Get(), L"Finger", Int(7));
  ASSERT_EQ(rs->UpdateBatch(adAffectAll), S_OK) << Narrow(LastError());
  ASSERT_EQ(rs->Requery(adOptionUnspecified), S_OK) << Narrow(LastError());
  // Requery runs the SELECT again and applies the filter to the new rows: the table now has 6, and
  // those with Finger 3, 4 and 7 pass. Removing the filter afterwards brings back all 6.
  EXPECT_EQ(Ids(rs.Get()), (std::vector<std::wstring>{L"dave smith", L"Eve", L"frank"}));
  ASSERT_EQ(rs->put_Filter(Int(adFilterNone).v), S_OK);
  EXPECT_EQ(Count(rs.Get()), 6);
}

// ---- states and errors -------------------------------------------------------------------------

TEST_P(Database, ClosedAndOpenStatesAreEnforced) {
  ComPtr<_ADORecordset> rs = NewRecordset();
  ADO_LONGPTR count = 0;
  LONG state = -1;
  ASSERT_EQ(rs->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateClosed);
  EXPECT_EQ(rs->get_RecordCount(&count), Ado(3704));
  EXPECT_EQ(rs->MoveNext(), Ado(3704));
  EXPECT_EQ(rs->Requery(adOptionUnspecified), Ado(3704));
  // Closing something already closed is an error as well, not a harmless repeat; the connection
  // behaves the same way further down.
  EXPECT_EQ(rs->Close(), Ado(3704));
  EXPECT_EQ(LastError().find(L"closed") != std::wstring::npos, true) << Narrow(LastError());

  rs = InsertSet();
  ASSERT_EQ(rs->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateOpen);
  // An open recordset must be closed before it can be opened on another source. The refused call
  // leaves the first result in place, and the checks that follow still use it.
  EXPECT_EQ(rs->Open(Text(L"SELECT 1").v, Object(connection_.Get()).v, adOpenForwardOnly, adLockReadOnly,
                     adCmdUnspecified),
            Ado(3705));
  EXPECT_EQ(connection_->Open(Bstr(GetParam().connection), nullptr, nullptr, -1), Ado(3705));
  // An empty result: BOF and EOF, no current record, no such field.
  EXPECT_TRUE(AtEnd(rs.Get()));
  EXPECT_EQ(rs->MoveNext(), Ado(3021));
  EXPECT_EQ(rs->MoveLast(), Ado(3021));
  EXPECT_EQ(rs->MoveFirst(), Ado(3021));
  Var value;
  EXPECT_EQ(GetField(rs.Get(), L"ID")->get_Value(&value), Ado(3021));
  ComPtr<ADOFields> fields;
  ASSERT_EQ(rs->get_Fields(&fields), S_OK);
  ComPtr<ADOField> field;
  EXPECT_EQ(fields->get_Item(Text(L"NoSuchField").v, &field), Ado(3265));
  // Ordinals start at 0, so with three columns 2 is the last valid one and 3 is already an unknown
  // item, reported with the same number as an unknown name.
  EXPECT_EQ(fields->get_Item(Int(3).v, &field), Ado(3265));
  EXPECT_EQ(fields->get_Item(Int(2).v, &field), S_OK);
  long fields_count = 0;
  EXPECT_EQ(fields->get_Count(&fields_count), S_OK);
  EXPECT_EQ(fields_count, 3);

  // A read-only snapshot refuses new rows; a closed connection refuses work.
  ComPtr<_ADORecordset> snapshot = Snapshot();
  EXPECT_EQ(snapshot->AddNew(Missing().v, Missing().v), Ado(3251));
  ASSERT_EQ(connection_->Close(), S_OK);
  EXPECT_EQ(connection_->Close(), Ado(3704));
  EXPECT_EQ(connection_->Execute(Bstr(L"SELECT 1"), nullptr, -1, nullptr), Ado(3704));
  // The recordset itself is still open, so the error is 3709, about its connection, and not the
  // 3704 that a closed object gives for itself.
  EXPECT_EQ(rs->Requery(adOptionUnspecified), Ado(3709));
  ASSERT_EQ(connection_->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateClosed);
  // The snapshot needs no server any more.
  EXPECT_EQ(Count(snapshot.Get()), 0);
}

TEST_P(Database, DriverErrorsCarrySqlstateAndText) {
  _ADORecordset* none = nullptr;
  // The output pointer must stay null after the failure, since a caller may release whatever it
  // finds there. The -1 is adOptionUnspecified.
  HRESULT hr = connection_->Execute(Bstr(L"SELECT * FROM No_Such_Table"), nullptr, -1, &none);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(none, nullptr);
  const std::wstring text = LastError();
  EXPECT_NE(text.find(L"[SQLSTATE "), std::wstring::npos) << Narrow(text);
  std::wstring lower = text;
  // PostgreSQL reports the unquoted table name in lower case and SQLite as it was written, so the
  // message is folded before the search.
  for (auto& c : lower) c = towlower(c);
  EXPECT_NE(lower.find(L"no_such_table"), std::wstring::npos) << Narrow(text);
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(connection_.As(&support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IADOConnection), S_OK);
}

TEST(ConnectionErrors, FailuresNeverShowThePassword) {
  // Three ways to fail before any database answers: a driver that does not exist, a string that
  // names an OLE DB provider instead of a driver, and an opening quote that is not closed. They
  // need no configured database, so these are plain tests outside the fixture.
  const std::wstring cases[] = {
      L"Driver={No Such Driver};Server=x;PWD=Sw0rdfish-42",
      L"Provider=SQLOLEDB;Password=Sw0rdfish-42",
      L"Driver=SQLite3;Password='Sw0rdfish-42",
  };
  for (const auto& text : cases) {
    ComPtr<_ADOConnection> connection = NewConnection();
    HRESULT hr = connection->Open(Bstr(text), nullptr, nullptr, -1);
    EXPECT_TRUE(FAILED(hr)) << Narrow(text);
    const std::wstring error = LastError();
    EXPECT_FALSE(error.empty());
    // Searches for the first part of the password only, so a message that shows it cut short is
    // caught too.
    EXPECT_EQ(error.find(L"Sw0rdfish"), std::wstring::npos) << Narrow(error);
    LONG state = -1;
    EXPECT_EQ(connection->get_State(&state), S_OK);
    EXPECT_EQ(state, adStateClosed);
  }
}

TEST(ConnectionErrors, RefusedPostgresLoginIsReported) {
  std::wstring pg = Environment("VANTOR_PG");
  if (pg.empty()) GTEST_SKIP() << "PostgreSQL is not configured";
  // The same server as role vantor_auth, whose password is always checked.
  size_t uid = pg.find(L"Uid=vantor;Pwd=vantor");
  // The test cannot go on without this text: replace at npos would throw. The 21 below is the
  // length of the text searched for, so the two must be changed together.
  ASSERT_NE(uid, std::wstring::npos);
  pg.replace(uid, 21, L"Uid=vantor_auth;Pwd=Wr0ng-Secret");
  ComPtr<_ADOConnection> connection = NewConnection();
  ASSERT_EQ(connection->put_ConnectionTimeout(5), S_OK);
  HRESULT hr = connection->Open(Bstr(pg), Bstr(L""), Bstr(L""), -1);
  EXPECT_TRUE(FAILED(hr));
  const std::wstring error = LastError();
  // The message has to be useful, with the driver's state code and the role that was refused,
  // while the password is left out.
  EXPECT_NE(error.find(L"[SQLSTATE "), std::wstring::npos) << Narrow(error);
  EXPECT_NE(error.find(L"vantor_auth"), std::wstring::npos) << Narrow(error);
  EXPECT_EQ(error.find(L"Wr0ng-Secret"), std::wstring::npos) << Narrow(error);
  // The right password, given as Open's argument, gets in.
  pg.replace(pg.find(L";Pwd=Wr0ng-Secret"), 17, L"");
  // Uses a new object for the second attempt, so no setting or state of the refused connection can
  // affect it. The password has been cut out of the string by now, which leaves Open's argument as
  // its only source.
  connection = NewConnection();
  EXPECT_EQ(connection->Open(Bstr(pg), Bstr(L""), Bstr(L"vantor_auth_pw"), -1), S_OK) << Narrow(LastError());
}

TEST(Connection, PropertiesKeepTheirValues) {
  ComPtr<_ADOConnection> connection = NewConnection();
  // Starts with a value that is not expected, so the default of adUseServer must really have been
  // written by the call.
  CursorLocationEnum location = adUseNone;
  EXPECT_EQ(connection->get_CursorLocation(&location), S_OK);
  EXPECT_EQ(location, adUseServer);
  EXPECT_EQ(connection->put_CursorLocation(adUseClient), S_OK);
  EXPECT_EQ(connection->get_CursorLocation(&location), S_OK);
  EXPECT_EQ(location, adUseClient);
  LONG timeout = 0;
  EXPECT_EQ(connection->get_ConnectionTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 15);
  EXPECT_EQ(connection->put_ConnectionTimeout(25), S_OK);
  EXPECT_EQ(connection->get_ConnectionTimeout(&timeout), S_OK);
  EXPECT_EQ(timeout, 25);
  // A number outside the enumeration is refused as a wrong argument.
  EXPECT_EQ(connection->put_CursorLocation(static_cast<CursorLocationEnum>(42)), Ado(3001));
}

// The texts keep what was given: a null BSTR reads back null, an empty one empty.
TEST(Connection, EmptyTextsReadBackEmpty) {
  ComPtr<_ADOConnection> connection = NewConnection();
  ComPtr<_ADOCommand> command = NewCommand();
  Bstr empty(L"");
  // The null string goes first and the empty one second, so the second round also shows that an
  // empty text replaces an unset one instead of being treated as the same thing.
  for (BSTR given : {static_cast<BSTR>(nullptr), static_cast<BSTR>(empty)}) {
    ASSERT_EQ(connection->put_ConnectionString(given), S_OK);
    ASSERT_EQ(command->put_CommandText(given), S_OK);
    // The outputs start as an impossible non-null pointer, so a getter that leaves its output
    // alone is noticed. That pointer must not reach SysFreeString; the assertions return first if
    // a getter fails.
    BSTR texts[2] = {reinterpret_cast<BSTR>(1), reinterpret_cast<BSTR>(1)};
    ASSERT_EQ(connection->get_ConnectionString(&texts[0]), S_OK);
    ASSERT_EQ(command->get_CommandText(&texts[1]), S_OK);
    for (BSTR read : texts) {
      if (given) {
        EXPECT_NE(read, nullptr);
        EXPECT_EQ(SysStringLen(read), 0u);
      } else {
        EXPECT_EQ(read, nullptr);
      }
      SysFreeString(read);
    }
  }
}

// Under Wine the SQLite driver runs on the host: a database named by a drive-letter path is the file
// that the prefix's drive leads to, not a host file named "C:\...".
TEST(Connection, SqliteDriveLetterPathIsThePrefixFile) {
  const wchar_t* path = L"C:\\vantor_ado_tests\\mapped.db";
  // The result is ignored because the folder may be left over from an earlier run. The old file is
  // deleted so that finding one at the end proves this run created it.
  CreateDirectoryW(L"C:\\vantor_ado_tests", nullptr);
  DeleteFileW(path);
  {
    // The inner block releases the connection, and with it the database file, before the file is
    // looked up and deleted below.
    ComPtr<_ADOConnection> connection = NewConnection();
    ASSERT_EQ(connection->Open(Bstr(std::wstring(L"Driver=SQLite3;Database=") + path), Bstr(L""), Bstr(L""), -1), S_OK)
        << Narrow(LastError());
    // SQLite may put off creating the file until something is written, so a table is created to
    // make sure that it exists.
    ASSERT_EQ(connection->Execute(Bstr(L"CREATE TABLE t (a integer)"), nullptr, adExecuteNoRecords, nullptr), S_OK)
        << Narrow(LastError());
    // The string reads back as given: only the driver sees the host path.
    BSTR text = nullptr;
    ASSERT_EQ(connection->get_ConnectionString(&text), S_OK);
    EXPECT_EQ(std::wstring(text ? text : L""), std::wstring(L"Driver=SQLite3;Database=") + path);
    SysFreeString(text);
  }
  // Looks for the file through the Windows API, which follows the prefix's drive, and so shows
  // where the driver really wrote it.
  EXPECT_NE(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileW(path));
  // A missing folder is the driver's error, not a file made elsewhere.
  ComPtr<_ADOConnection> connection = NewConnection();
  EXPECT_NE(connection->Open(Bstr(L"Driver=SQLite3;Database=C:\\vantor_ado_tests\\no folder\\x.db"), Bstr(L""),
                             Bstr(L""), -1),
            S_OK);
  RemoveDirectoryW(L"C:\\vantor_ado_tests");
}

TEST(Registration, RefusedOutsideWineUnlessAllowed) {
  // Uses the overload that takes both inputs, so the rule is tested without changing the
  // environment or leaving Wine. Outside Wine only the exact text 1 allows registration; any other
  // value counts as a refusal.
  EXPECT_TRUE(adoodbc::RegistrationAllowed(true, nullptr));
  EXPECT_FALSE(adoodbc::RegistrationAllowed(false, nullptr));
  EXPECT_FALSE(adoodbc::RegistrationAllowed(false, L"0"));
  EXPECT_FALSE(adoodbc::RegistrationAllowed(false, L"yes"));
  EXPECT_TRUE(adoodbc::RegistrationAllowed(false, L"1"));
  // This checks the machine rather than the rule: the test fails when the program is run on
  // Windows itself.
  EXPECT_TRUE(adoodbc::RunningUnderWine());
}

// When the driver names no base table, UpdateBatch inserts into the table after FROM.
TEST(BaseTable, FoundAfterFromOutsideQuotes) {
  // The word FROM must be skipped inside a literal, inside a quoted name and as the start of a
  // longer word such as fromage. Quotes, brackets and a schema prefix stay part of the result,
  // while a closing semicolon does not. A statement without FROM gives an empty text.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"SELECT * FROM Fingerprint_T WHERE ID ='?$!&'", L"Fingerprint_T"},
      {L"select id from fingerprint_t order by id", L"fingerprint_t"},
      {L"SELECT 'from x' AS a, \"from\" FROM dbo.T1;", L"dbo.T1"},
      {L"SELECT a FROM \"My Table\" t", L"\"My Table\""},
      {L"SELECT a FROM [My Table]", L"[My Table]"},
      {L"SELECT fromage FROM T2", L"T2"},
      {L"SELECT 1", L""},
  };
  for (const auto& [sql, table] : cases) {
    EXPECT_EQ(adoodbc::TableAfterFrom(sql), table) << Narrow(sql);
  }
}

// ---- cursor location and type -----------------------------------------------------------------

struct CursorCase {
  CursorLocationEnum connection;  // the connection's CursorLocation
  CursorLocationEnum recordset;   // the recordset's own, or adUseNone for none set
  CursorTypeEnum asked;
  CursorLocationEnum location;  // what the open recordset reports
  // Can differ from the type asked for: a client-side recordset reports static whatever was
  // requested, and an unspecified type on the server side becomes forward-only.
  CursorTypeEnum reported;
  // Also decides whether the test expects backward movement to work: in these cases the two go
  // together.
  bool counted;  // an exact RecordCount
};

TEST_P(Database, CursorLocationAndTypeAreAdosOwn) {
  ComPtr<_ADORecordset> insert = InsertSet();
  for (const wchar_t* id : {L"a", L"b", L"c"}) Insert(insert.Get(), id, 1, Pattern(10, 1));
  // A location set on the recordset wins over the connection's. In the last row the connection
  // says client but the recordset says server, so the forward-only type is kept and there is no
  // count.
  const CursorCase cases[] = {
      {adUseServer, adUseNone, adOpenForwardOnly, adUseServer, adOpenForwardOnly, false},
      {adUseServer, adUseNone, adOpenUnspecified, adUseServer, adOpenForwardOnly, false},
      {adUseServer, adUseNone, adOpenStatic, adUseServer, adOpenStatic, true},
      {adUseServer, adUseClient, adOpenForwardOnly, adUseClient, adOpenStatic, true},
      {adUseClient, adUseNone, adOpenForwardOnly, adUseClient, adOpenStatic, true},
      {adUseClient, adUseNone, adOpenKeyset, adUseClient, adOpenStatic, true},
      {adUseClient, adUseNone, adOpenDynamic, adUseClient, adOpenStatic, true},
      {adUseClient, adUseServer, adOpenForwardOnly, adUseServer, adOpenForwardOnly, false},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "connection " << c.connection << ", recordset " << c.recordset << ", asked "
                                    << c.asked);
    ComPtr<_ADOConnection> connection = NewConnection();
    ASSERT_EQ(connection->put_CursorLocation(c.connection), S_OK);
    ASSERT_EQ(connection->Open(Bstr(GetParam().connection), nullptr, nullptr, -1), S_OK) << Narrow(LastError());
    ComPtr<_ADORecordset> rs = NewRecordset();
    // Leaving the property alone is what makes the recordset take over its connection's location.
    if (c.recordset != adUseNone) {
      ASSERT_EQ(rs->put_CursorLocation(c.recordset), S_OK);
    }
    ASSERT_EQ(rs->Open(Text(L"SELECT * FROM Fingerprint_T ORDER BY ID").v, Object(connection.Get()).v, c.asked,
                       adLockReadOnly, adCmdUnspecified),
              S_OK)
        << Narrow(LastError());
    CursorLocationEnum location = adUseNone;
    CursorTypeEnum type = adOpenUnspecified;
    ASSERT_EQ(rs->get_CursorLocation(&location), S_OK);
    ASSERT_EQ(rs->get_CursorType(&type), S_OK);
    EXPECT_EQ(location, c.location);
    EXPECT_EQ(type, c.reported);
    EXPECT_EQ(Count(rs.Get()), c.counted ? 3 : -1);
    ASSERT_EQ(rs->MoveNext(), S_OK);
    // The same four moves are made in every case. On the rows a, b, c a static cursor goes from a
    // to b, back to a, on to c, and one back to b. A forward-only cursor must refuse the last
    // three moves with 3251, because even MoveLast could not be undone by going back.
    const HRESULT back = c.counted ? S_OK : Ado(3251);
    EXPECT_EQ(rs->MovePrevious(), back);
    EXPECT_EQ(rs->MoveLast(), back);
    EXPECT_EQ(rs->Move(-1, Missing().v), back);
    // Starts as true, so for the forward-only cases the answer false has to be written by the
    // call.
    VARIANT_BOOL supported = VARIANT_TRUE;
    ASSERT_EQ(rs->Supports(adMovePrevious, &supported), S_OK);
    EXPECT_EQ(supported == VARIANT_TRUE, c.counted);
  }
}

// A forward-only cursor goes back to the start by running its source again.
TEST_P(Database, ForwardOnlyMoveFirstRunsTheSourceAgain) {
  // A second connection that keeps the default server-side cursors, unlike the fixture's own,
  // which is used below to store the new row.
  ComPtr<_ADOConnection> server = NewConnection();
  ASSERT_EQ(server->Open(Bstr(GetParam().connection), nullptr, nullptr, -1), S_OK);
  ComPtr<_ADORecordset> rs = NewRecordset();
  ASSERT_EQ(rs->Open(Text(L"SELECT * FROM Fingerprint_T ORDER BY ID").v, Object(server.Get()).v, adOpenForwardOnly,
                     adLockReadOnly, adCmdUnspecified),
            S_OK);
  EXPECT_TRUE(AtEnd(rs.Get()));
  ComPtr<_ADORecordset> insert = InsertSet();
  Insert(insert.Get(), L"late", 2, Pattern(10, 2));
  // The recordset was empty when it was opened, and a client-side one would fail here with 3021.
  // This one runs the SELECT again and so finds the row stored in the meantime.
  ASSERT_EQ(rs->MoveFirst(), S_OK) << Narrow(LastError());
  EXPECT_EQ(AsText(Value(rs.Get(), L"ID").v), L"late");
  PositionEnum_Param position = PositionEnum_Param(adPosBOF);
  ASSERT_EQ(rs->get_AbsolutePosition(&position), S_OK);
  EXPECT_EQ(position, adPosUnknown);
  // Connection.Execute hands out the same kind of cursor.
  _ADORecordset* executed = nullptr;
  ASSERT_EQ(server->Execute(Bstr(L"SELECT * FROM Fingerprint_T"), nullptr, -1, &executed), S_OK);
  ComPtr<_ADORecordset> result;
  // Takes over the reference that Execute already counted for its caller; assigning the pointer
  // would add another one that nobody releases.
  result.Attach(executed);
  EXPECT_EQ(Count(result.Get()), -1);
}

// ---- error information and Connection.Errors ---------------------------------------------------

// A text property of an Error object.
std::wstring TextOf(ADOError* error, HRESULT (STDMETHODCALLTYPE ADOError::*get)(BSTR*)) {
  BSTR text = nullptr;
  // Calls whichever text getter the caller passed, so one helper serves SQLState, Description and
  // Source. A failed call and a null text both come out empty, and the BSTR is freed here after it
  // has been copied.
  HRESULT hr = (error->*get)(&text);
  std::wstring out = SUCCEEDED(hr) && text ? std::wstring(text, SysStringLen(text)) : L"";
  SysFreeString(text);
  return out;
}

TEST_P(Database, ErrorsHoldTheProvidersRecordsOfTheLatestFailure) {
  // Makes the second insert of the same pair fail. The index disappears with the table when the
  // next SetUp drops it.
  Run(L"CREATE UNIQUE INDEX Fingerprint_T_Key ON Fingerprint_T (ID, Finger)");
  ComPtr<_ADORecordset> insert = InsertSet();
  Insert(insert.Get(), L"anna", 1, Pattern(10, 1));
  ComPtr<ADOErrors> errors;
  // The collection is fetched once and read again after each step, so it must show the
  // connection's present state and not a copy from this moment.
  ASSERT_EQ(connection_->get_Errors(&errors), S_OK);
  long count = -1;
  ASSERT_EQ(errors->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);

  // The same pair again: the database refuses it with an integrity-constraint violation.
  ASSERT_EQ(insert->AddNew(Missing().v, Missing().v), S_OK);
  SetField(insert.Get(), L"ID", Text(L"anna"));
  SetField(insert.Get(), L"Finger", Int(1));
  // Kept so that it can be compared with the Number of the first error record: a client must find
  // the same code in both places.
  const HRESULT refused = insert->UpdateBatch(adAffectAll);
  ASSERT_TRUE(FAILED(refused));
  ASSERT_EQ(errors->get_Count(&count), S_OK);
  ASSERT_GE(count, 1);
  ComPtr<ADOError> first;
  ASSERT_EQ(errors->get_Item(Int(0).v, &first), S_OK);
  // As the drivers report it: PostgreSQL's SQLSTATE is of class 23 (integrity constraint
  // violation); the SQLite driver says HY000 for every error, with SQLite's result code
  // (SQLITE_CONSTRAINT, 19) as the native error.
  const std::wstring state = TextOf(first.Get(), &ADOError::get_SQLState);
  long number = 0, native = -1;
  ASSERT_EQ(first->get_Number(&number), S_OK);
  EXPECT_EQ(number, refused);
  ASSERT_EQ(first->get_NativeError(&native), S_OK);
  if (std::string(GetParam().name) == "SQLite") {
    EXPECT_EQ(state, L"HY000");
    EXPECT_EQ(native, 19);
  } else {
    EXPECT_EQ(state.substr(0, 2), L"23") << Narrow(state);
  }
  EXPECT_FALSE(TextOf(first.Get(), &ADOError::get_Description).empty());
  EXPECT_FALSE(TextOf(first.Get(), &ADOError::get_Source).empty());
  ComPtr<ADOError> none;
  // Items count from 0, so the index equal to the count is the first one past the end.
  EXPECT_EQ(errors->get_Item(Int(count).v, &none), Ado(3265));
  ASSERT_EQ(insert->CancelBatch(adAffectAll), S_OK);

  // A later provider failure replaces them; ADO's own errors leave them as they are; Clear empties.
  EXPECT_TRUE(FAILED(connection_->Execute(Bstr(L"SELEKT 1"), nullptr, -1, nullptr)));
  ComPtr<ADOError> syntax;
  ASSERT_EQ(errors->get_Item(Int(0).v, &syntax), S_OK);
  long syntax_native = 0;
  ASSERT_EQ(syntax->get_NativeError(&syntax_native), S_OK);
  // The first record must be about the syntax error now. If new records were added behind the old
  // ones, it would still be the constraint violation.
  EXPECT_TRUE(TextOf(syntax.Get(), &ADOError::get_SQLState).substr(0, 2) != L"23" && syntax_native != 19);
  // Fails on a recordset without any connection. That is ADO's own error and not the provider's,
  // so the connection's collection must keep its records.
  EXPECT_EQ(NewRecordset()->MoveNext(), Ado(3704));
  ASSERT_EQ(errors->get_Count(&count), S_OK);
  EXPECT_GE(count, 1);
  ASSERT_EQ(errors->Clear(), S_OK);
  ASSERT_EQ(errors->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
}

// Every failure, ADO's own or the driver's, leaves error information for the interface it came
// through, and every object says so through ISupportErrorInfo.
TEST_P(Database, EveryFailureLeavesErrorInformation) {
  // The table is empty at this point, so the recordset stands at EOF and reading any field's value
  // fails.
  ComPtr<_ADORecordset> rs = Snapshot();
  ComPtr<ADOFields> fields;
  ASSERT_EQ(rs->get_Fields(&fields), S_OK);
  ComPtr<ADOField> field = GetField(rs.Get(), L"ID");
  ComPtr<_ADOCommand> command = NewCommand();
  ComPtr<ADOErrors> errors;
  ASSERT_EQ(connection_->get_Errors(&errors), S_OK);
  const std::pair<IUnknown*, IID> objects[] = {
      {connection_.Get(), IID_IADOConnection}, {rs.Get(), IID_IADORecordset},
      {fields.Get(), IID_IADOFields},          {field.Get(), IID_IADOField},
      {command.Get(), IID_IADOCommand},        {errors.Get(), IID_IADOErrors},
  };
  for (const auto& [object, iid] : objects) {
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), S_OK);
  }
  Var value;
  BSTR sort = nullptr;
  ComPtr<ADOError> error;
  ComPtr<ADOField> missing;
  // All six calls run here, in this order, while the array is being built; the loop then checks
  // only their results. What each leaves behind cannot be seen at this point, because the thread
  // has a single slot for error information, which is why the calls are repeated one by one below.
  const std::pair<const char*, HRESULT> failures[] = {
      {"Field.Value at EOF", field->get_Value(&value)},
      {"Fields.Item", fields->get_Item(Text(L"nothing").v, &missing)},
      {"Command.Execute", command->Execute(nullptr, nullptr, -1, nullptr)},
      {"Errors.Item", errors->get_Item(Int(7).v, &error)},
      {"Recordset.Sort (not implemented)", rs->get_Sort(&sort)},
      {"Connection.Execute", connection_->Execute(Bstr(L"SELECT * FROM Nowhere_T"), nullptr, -1, nullptr)},
  };
  for (const auto& [what, hr] : failures) {
    SetErrorInfo(0, nullptr);
    EXPECT_TRUE(FAILED(hr)) << what;
  }
  // Each call again, each time from a clean slate.
  auto leaves_information = [](HRESULT hr) { return FAILED(hr) && !LastError().empty(); };
  // Empties the thread's error slot before each call. Otherwise a call that left nothing would
  // pass on the text of the failure before it.
  SetErrorInfo(0, nullptr);
  EXPECT_TRUE(leaves_information(field->get_Value(&value)));
  SetErrorInfo(0, nullptr);
  EXPECT_TRUE(leaves_information(fields->get_Item(Text(L"nothing").v, &missing)));
  SetErrorInfo(0, nullptr);
  EXPECT_TRUE(leaves_information(command->Execute(nullptr, nullptr, -1, nullptr)));
  SetErrorInfo(0, nullptr);
  EXPECT_TRUE(leaves_information(errors->get_Item(Int(7).v, &error)));
  SetErrorInfo(0, nullptr);
  // A member that is not implemented must explain itself as well, not just return E_NOTIMPL.
  EXPECT_EQ(rs->get_Sort(&sort), E_NOTIMPL);
  EXPECT_FALSE(LastError().empty());
  SetErrorInfo(0, nullptr);
  EXPECT_TRUE(leaves_information(connection_->Execute(Bstr(L"SELECT * FROM Nowhere_T"), nullptr, -1, nullptr)));
}

// A failed Requery leaves the recordset closed, as Close and Open would; it opens again as new.
TEST_P(Database, FailedRequeryLeavesTheRecordsetClosed) {
  ComPtr<_ADORecordset> rs = Snapshot();
  ASSERT_EQ(rs->put_Filter(Text(L"Finger = 1").v), S_OK);
  Run(L"DROP TABLE Fingerprint_T");
  EXPECT_TRUE(FAILED(rs->Requery(adOptionUnspecified)));
  LONG state = -1;
  ASSERT_EQ(rs->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateClosed);
  ADO_LONGPTR count = 0;
  EXPECT_EQ(rs->get_RecordCount(&count), Ado(3704));
  // The failed Requery has closed the recordset, so another one gets the error for a closed object
  // and does not reach the database.
  EXPECT_EQ(rs->Requery(adOptionUnspecified), Ado(3704));
  Var filter;
  ASSERT_EQ(rs->get_Filter(&filter), S_OK);
  EXPECT_EQ(filter.v.vt, VT_I4);  // the filter went with the rows, as Close drops it
  Run(L"CREATE TABLE Fingerprint_T (ID text, Finger integer, FingerData " + std::wstring(GetParam().blob_type) + L")");
  // Both arguments are left out, so Open must still know the source and the connection from the
  // first time. It succeeds because the table exists again.
  ASSERT_EQ(rs->Open(Missing().v, Missing().v, adOpenUnspecified, adLockUnspecified, adCmdUnspecified), S_OK)
      << Narrow(LastError());
  EXPECT_EQ(Count(rs.Get()), 0);
}

// ---- members a client expects ------------------------------------------------------------------

TEST_P(Database, UpdateStoresTheNewRowAtOnceOrKeepsItForTheBatch) {
  ComPtr<_ADORecordset> immediate = Open(L"SELECT * FROM Fingerprint_T WHERE ID ='?$!&'", adOpenKeyset,
                                         adLockOptimistic);
  ASSERT_EQ(immediate->AddNew(Missing().v, Missing().v), S_OK);
  EditModeEnum mode = adEditNone;
  ASSERT_EQ(immediate->get_EditMode(&mode), S_OK);
  EXPECT_EQ(mode, adEditAdd);
  SetField(immediate.Get(), L"ID", Text(L"now"));
  // Sets the named field and stores the row in one call. The snapshots below must show both the ID
  // set earlier and this finger.
  ASSERT_EQ(immediate->Update(Text(L"Finger").v, Int(3).v), S_OK) << Narrow(LastError());
  ASSERT_EQ(immediate->get_EditMode(&mode), S_OK);
  EXPECT_EQ(mode, adEditNone);
  EXPECT_EQ(Ids(Snapshot().Get()), std::vector<std::wstring>{L"now"});
  EXPECT_EQ(Value(Snapshot().Get(), L"Finger").v.lVal, 3);

  // A second AddNew in immediate mode stores the row being added first.
  ASSERT_EQ(immediate->AddNew(Missing().v, Missing().v), S_OK);
  SetField(immediate.Get(), L"ID", Text(L"next"));
  ASSERT_EQ(immediate->AddNew(Missing().v, Missing().v), S_OK);
  // Drops the second, still empty row that the last AddNew began, so only the row "next", stored
  // by that same AddNew, is in the table.
  ASSERT_EQ(immediate->CancelUpdate(), S_OK);
  EXPECT_EQ(Ids(Snapshot().Get()), (std::vector<std::wstring>{L"next", L"now"}));

  // In batch mode Update only ends the edit: the row waits for UpdateBatch.
  ComPtr<_ADORecordset> batch = InsertSet();
  ASSERT_EQ(batch->AddNew(Missing().v, Missing().v), S_OK);
  SetField(batch.Get(), L"ID", Text(L"later"));
  ASSERT_EQ(batch->Update(Missing().v, Missing().v), S_OK);
  EXPECT_EQ(Count(Snapshot().Get()), 2);
  ASSERT_EQ(batch->UpdateBatch(adAffectAll), S_OK);
  EXPECT_EQ(Count(Snapshot().Get()), 3);
  // Nothing to update on a read-only recordset or without a current record.
  EXPECT_EQ(Snapshot()->Update(Missing().v, Missing().v), Ado(3251));
  // The sentinel result has no rows, so Update has no current record to work on and gives 3021,
  // whereas the read-only snapshot above is refused with 3251.
  EXPECT_EQ(InsertSet()->Update(Missing().v, Missing().v), Ado(3021));
}

TEST_P(Database, FilterSetWhileClosedIsCheckedNowAndAppliedAtOpen) {
  ComPtr<_ADORecordset> insert = InsertSet();
  Insert(insert.Get(), L"anna", 1, Pattern(10, 1));
  Insert(insert.Get(), L"bert", 2, Pattern(10, 2));
  Var empty, i2;
  i2.v.vt = VT_I2;
  i2.v.iVal = adFilterNone;
  ComPtr<_ADORecordset> rs = NewRecordset();
  // An empty VARIANT is neither a criterion nor a filter constant and is refused. The constant
  // itself is accepted as a 16-bit or a 32-bit integer.
  EXPECT_EQ(rs->put_Filter(empty.v), Ado(3001));
  EXPECT_EQ(rs->put_Filter(i2.v), S_OK);
  EXPECT_EQ(rs->put_Filter(Int(adFilterNone).v), S_OK);
  // No columns are known yet, so the criterion can be checked only for its form; which rows it
  // selects is decided when Open has read them.
  EXPECT_EQ(rs->put_Filter(Text(L"ID = 'bert'").v), S_OK);
  ASSERT_EQ(rs->Open(Text(L"SELECT * FROM Fingerprint_T ORDER BY ID").v, Object(connection_.Get()).v, adOpenForwardOnly,
                     adLockReadOnly, adCmdUnspecified),
            S_OK);
  EXPECT_EQ(Ids(rs.Get()), std::vector<std::wstring>{L"bert"});
}

TEST_P(Database, NewObjectsAndMissingPiecesAnswerAsAdo) {
  ComPtr<_ADORecordset> rs = NewRecordset();
  // No connection is the error before no source.
  EXPECT_EQ(rs->Open(Missing().v, Missing().v, adOpenUnspecified, adLockUnspecified, adCmdUnspecified), Ado(3709));
  Var active;
  ASSERT_EQ(rs->get_ActiveConnection(&active), S_OK);
  // No connection is reported as an object VARIANT with a null pointer, so a caller that tests
  // only the type still has to check the pointer.
  EXPECT_EQ(active.v.vt, VT_DISPATCH);
  EXPECT_EQ(active.v.pdispVal, nullptr);
  // An impossible pointer, so the null that is expected must have been written by the getter; it
  // is set again before the second call.
  BSTR text = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(NewConnection()->get_ConnectionString(&text), S_OK);
  EXPECT_EQ(text, nullptr);
  text = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(NewCommand()->get_CommandText(&text), S_OK);
  EXPECT_EQ(text, nullptr);

  rs = InsertSet();
  EditModeEnum mode = adEditNone;
  EXPECT_EQ(rs->get_EditMode(&mode), Ado(3021));
  ComPtr<ADOFields> fields;
  ASSERT_EQ(rs->get_Fields(&fields), S_OK);
  // Three values that are neither a name nor a number. Each must be answered as an unknown item,
  // not as a wrong type.
  Var nothing, null_value, object = Object(connection_.Get());
  null_value.v.vt = VT_NULL;
  ComPtr<ADOField> field;
  for (const VARIANT* index : {&nothing.v, &null_value.v, &object.v}) {
    EXPECT_EQ(fields->get_Item(*index, &field), Ado(3265)) << "index of type " << index->vt;
  }
  Var two;
  // A floating-point number is accepted as an ordinal when its value fits, as script hosts may
  // pass numbers in this form.
  two.v.vt = VT_R8;
  two.v.dblVal = 2;
  EXPECT_EQ(fields->get_Item(two.v, &field), S_OK);
}

// The identifiers ADO answers since Windows 8 reach the same objects, with the members declared
// as the current headers declare them (32-bit sizes where the older ones have 64-bit ones).
TEST_P(Database, CurrentInterfaceIdentifiersReachTheSameObjects) {
  using adoodbc::CurrentIid;
  ComPtr<IUnknown> connection;
  ASSERT_EQ(CoCreateInstance(CLSID_CADOConnection, nullptr, CLSCTX_INPROC_SERVER, CurrentIid<_ADOConnection>::value,
                             reinterpret_cast<void**>(connection.GetAddressOf())),
            S_OK);
  ComPtr<IUnknown> command;
  ASSERT_EQ(CoCreateInstance(CLSID_CADOCommand, nullptr, CLSCTX_INPROC_SERVER, CurrentIid<_ADOCommand>::value,
                             reinterpret_cast<void**>(command.GetAddressOf())),
            S_OK);
  ComPtr<_ADORecordset> insert = InsertSet();
  Insert(insert.Get(), L"anna", 1, Pattern(300, 1));
  ComPtr<_ADORecordset> rs = Snapshot();
  void* face = nullptr;
  // QueryInterface has already added a reference for this pointer, so it is attached below and not
  // assigned.
  ASSERT_EQ(rs->QueryInterface(CurrentIid<_ADORecordset>::value, &face), S_OK);
  ComPtr<adoodbc::CurrentRecordsetFace> current;
  current.Attach(static_cast<adoodbc::CurrentRecordsetFace*>(face));
  ComPtr<IUnknown> identity, current_identity;
  rs.As(&identity);
  current->QueryInterface(IID_PPV_ARGS(&current_identity));
  // COM requires that asking any interface of an object for IUnknown gives the same pointer;
  // equality here shows that both interfaces belong to one object.
  EXPECT_EQ(identity.Get(), current_identity.Get());
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(rs.As(&support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(CurrentIid<_ADORecordset>::value), S_OK);

  // A 32-bit output with a guard behind it: a 64-bit write would change the guard.
  struct Guarded {
    // A long has 32 bits on Windows, so guard lies directly behind value. If the call wrote a
    // 64-bit count of 1, value would still read 1 but guard would become 0.
    long value = 0;
    long guard = 0x5a5a5a5a;
  } count;
  ASSERT_EQ(current->get_RecordCount(&count.value), S_OK);
  EXPECT_EQ(count.value, 1);
  EXPECT_EQ(count.guard, 0x5a5a5a5a);
  // Objects handed out through a current face are current faces too.
  ADOFields* fields = nullptr;
  ASSERT_EQ(current->get_Fields(&fields), S_OK);
  // The method's signature says ADOFields, but the object behind it has the current interface. The
  // pointer must be cast before any member is called, or the caller and the object would disagree
  // about the size of the outputs.
  auto* current_fields = reinterpret_cast<adoodbc::CurrentFieldsFace*>(fields);
  ADOField* field = nullptr;
  ASSERT_EQ(current_fields->get_Item(Text(L"FingerData").v, &field), S_OK);
  auto* current_field = reinterpret_cast<adoodbc::CurrentFieldFace*>(field);
  Guarded size;
  ASSERT_EQ(current_field->get_ActualSize(&size.value), S_OK);
  EXPECT_EQ(size.value, 300);
  EXPECT_EQ(size.guard, 0x5a5a5a5a);
  // These two were received as raw pointers, so their references are given back by hand.
  current_field->Release();
  current_fields->Release();
}

// ---- IDispatch, as a script uses it -------------------------------------------------------------

HRESULT Call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Var> args, VARIANT* result) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // Finds the member by name at run time, as a script host does. An unknown name ends here with
  // DISP_E_UNKNOWNNAME, before anything is invoked.
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed;
  // Invoke expects its arguments last to first. These are plain copies of the VARIANT structures,
  // so args keeps ownership and must outlive the call; the copies are not cleared.
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params = {reversed.data(), nullptr, UINT(reversed.size()), 0};
  // For a property assignment the new value has to be marked as a named argument with this special
  // identifier; put must stay in scope until Invoke returns.
  if (flags & DISPATCH_PROPERTYPUT) params.rgdispidNamedArgs = &put, params.cNamedArgs = 1;
  EXCEPINFO exception{};
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, nullptr);
  // After an exception these strings belong to the caller. In all other cases they are still null
  // from the initialisation, which SysFreeString accepts.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

TEST_P(Database, ScriptsReachTheMembersByName) {
  ComPtr<_ADORecordset> insert = InsertSet();
  Insert(insert.Get(), L"scripted", 5, Pattern(20, 5));

  ComPtr<IDispatch> connection;
  ASSERT_EQ(CoCreateInstance(CLSID_CADOConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(connection.GetAddressOf())),
            S_OK);
  // Written in lower case, as scripts may do: member names are matched without regard to case.
  ASSERT_EQ(Call(connection.Get(), L"open", DISPATCH_METHOD, {Text(GetParam().connection)}, nullptr), S_OK);
  Var state;
  ASSERT_EQ(Call(connection.Get(), L"State", DISPATCH_PROPERTYGET, {}, &state), S_OK);
  EXPECT_EQ(state.v.lVal, adStateOpen);
  Var rs;
  ASSERT_EQ(Call(connection.Get(), L"Execute", DISPATCH_METHOD, {Text(L"SELECT ID, Finger FROM Fingerprint_T")}, &rs),
            S_OK);
  ASSERT_EQ(rs.v.vt, VT_DISPATCH);
  ASSERT_NE(rs.v.pdispVal, nullptr);
  Var count, eof, fields, field, value;
  // The connection kept ADO's default server-side cursor: a forward-only result has no count.
  ASSERT_EQ(Call(rs.v.pdispVal, L"RecordCount", DISPATCH_PROPERTYGET, {}, &count), S_OK);
  EXPECT_EQ(count.v.lVal, -1);
  ASSERT_EQ(Call(rs.v.pdispVal, L"Fields", DISPATCH_PROPERTYGET, {}, &fields), S_OK);
  ASSERT_EQ(Call(fields.v.pdispVal, L"Item", DISPATCH_PROPERTYGET, {Text(L"ID")}, &field), S_OK);
  ASSERT_EQ(Call(field.v.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  EXPECT_EQ(AsText(value.v), L"scripted");
  ASSERT_EQ(Call(rs.v.pdispVal, L"MoveNext", DISPATCH_METHOD, {}, nullptr), S_OK);
  ASSERT_EQ(Call(rs.v.pdispVal, L"EOF", DISPATCH_PROPERTYGET, {}, &eof), S_OK);
  EXPECT_EQ(eof.v.boolVal, VARIANT_TRUE);
  // An ADO error reaches the script as an exception.
  EXPECT_EQ(Call(rs.v.pdispVal, L"MoveNext", DISPATCH_METHOD, {}, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(Call(rs.v.pdispVal, L"Close", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(Call(connection.Get(), L"Close", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(Call(connection.Get(), L"NoSuchMember", DISPATCH_METHOD, {}, nullptr), DISP_E_UNKNOWNNAME);
}

// The backends are read from the environment when GoogleTest registers its tests, so the variables
// must be set before the program starts. FilterTest needs a line of its own; its suite contains
// just the filter tests and does not repeat those of Database.
INSTANTIATE_TEST_SUITE_P(Both, Database, testing::Values(SQLite(), PostgreSQL()), BackendName);
INSTANTIATE_TEST_SUITE_P(Both, FilterTest, testing::Values(SQLite(), PostgreSQL()), BackendName);

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // COM must be ready on this thread before any test creates an object. The code 2 tells a failed
  // start apart from failed tests, for which RUN_ALL_TESTS returns 1. Objects held by a fixture
  // are gone when its test ends, and so before CoUninitialize.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
