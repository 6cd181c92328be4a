// No C++ exception leaves the stand-in. This program links the stand-in's classes into itself,
// replaces the global operator new so that the n-th allocation from a moment on fails, and calls
// a member for n = 1, 2, ... until the call no longer reaches its n-th allocation. Every call
// either succeeds as it would with memory to spare (an allocation that only tidies up, such as a
// vector's shrink_to_fit, may fail unseen), or fails with E_OUTOFMEMORY and error information and
// leaves its object usable: a connection closed, a recordset closed (never holding rows read in
// part), a batch that stored nothing.
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "objects.h"
#include "support/failing_new.h"
#include "test_helpers.h"

namespace {

using adotest::Bstr;
using adotest::LastError;
using Microsoft::WRL::ComPtr;

// Runs `call` with its n-th allocation failing, then `check(hr)` with allocations working again,
// for n = 1, 2, ... until `call` runs without reaching its n-th allocation. The number of runs.
template <class Call, class Check>
long EveryAllocationFailing(Call call, Check check) {
  for (long n = 1; n < 5000; ++n) {
    g_failed = false;
    g_countdown = n;
    const HRESULT hr = call();
    g_countdown = 0;
    SCOPED_TRACE(testing::Message() << "allocation " << n << (g_failed ? " failed" : " not reached"));
    check(hr);
    if (!g_failed) return n;
  }
  ADD_FAILURE() << "the call never ran to its end";
  return 0;
}

// A failed call: out of memory, and it says so.
void ExpectOutOfMemory(HRESULT hr) {
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_NE(LastError().find(L"memory"), std::wstring::npos);
}

struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  Var(const Var&) = delete;
  ~Var() { VariantClear(&v); }
};

// Allocates nothing of the C++ runtime: callable while allocations fail.
void SetText(Var& var, const wchar_t* text) {
  VariantClear(&var.v);
  var.v.vt = VT_BSTR;
  var.v.bstrVal = SysAllocString(text);
}

void SetMissing(Var& var) {
  VariantClear(&var.v);
  var.v.vt = VT_ERROR;
  var.v.scode = DISP_E_PARAMNOTFOUND;
}

template <class Interface>
ComPtr<Interface> Create(REFCLSID clsid, REFIID iid) {
  ComPtr<IClassFactory> factory;
  ComPtr<Interface> object;
  EXPECT_EQ(adoodbc::GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  if (factory) factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(object.GetAddressOf()));
  return object;
}

std::wstring SqliteConnection() {
  const char* path = std::getenv("VANTOR_SQLITE_DB");
  return path ? L"Driver=SQLite3;Database=" + std::wstring(path, path + strlen(path)) : L"";
}

const wchar_t kSnapshot[] = L"SELECT ID, Finger, FingerData FROM Fingerprint_T ORDER BY ID";

class OutOfMemory : public testing::Test {
 protected:
  void SetUp() override {
    connection_string_ = SqliteConnection();
    if (connection_string_.empty()) GTEST_SKIP() << "VANTOR_SQLITE_DB is not set";
    connection_ = Open();
    ASSERT_TRUE(connection_);
    Run(L"DROP TABLE IF EXISTS Fingerprint_T");
    Run(L"CREATE TABLE Fingerprint_T (ID text, Finger integer, FingerData BLOB)");
    // Rows of every kind of cell: text, a NULL, a number, a blob longer than one read of the driver.
    Run(L"INSERT INTO Fingerprint_T VALUES ('a', 1, x'0102'), ('b', NULL, zeroblob(40000)), ('c', 3, NULL)");
  }

  ComPtr<_ADOConnection> Open() {
    ComPtr<_ADOConnection> connection = Create<_ADOConnection>(CLSID_CADOConnection, IID_IADOConnection);
    if (!connection) return nullptr;
    connection->put_CursorLocation(adUseClient);
    EXPECT_EQ(connection->Open(Bstr(connection_string_), nullptr, nullptr, adConnectUnspecified), S_OK)
        << LastError().size();
    return connection;
  }

  void Run(const std::wstring& sql) {
    ASSERT_EQ(connection_->Execute(Bstr(sql), nullptr, adExecuteNoRecords, nullptr), S_OK);
  }

  HRESULT OpenSnapshot(_ADORecordset* recordset, CursorTypeEnum cursor = adOpenForwardOnly,
                       LockTypeEnum lock = adLockReadOnly) {
    Var source, active;
    SetText(source, kSnapshot);
    active.v.vt = VT_DISPATCH;
    connection_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&active.v.pdispVal));
    return recordset->Open(source.v, active.v, cursor, lock, adCmdUnspecified);
  }

  // Rows of the table, seen from a connection of their own.
  long StoredRows() {
    ComPtr<_ADOConnection> other = Open();
    ComPtr<_ADORecordset> rows;
    EXPECT_EQ(other->Execute(Bstr(L"SELECT * FROM Fingerprint_T"), nullptr, adOptionUnspecified, &rows), S_OK);
    long count = 0;
    VARIANT_BOOL eof = VARIANT_FALSE;
    while (rows && SUCCEEDED(rows->get_EOF(&eof)) && !eof) ++count, rows->MoveNext();
    return count;
  }

  static LONG State(_ADORecordset* recordset) {
    LONG state = -1;
    recordset->get_State(&state);
    return state;
  }

  // The snapshot as it was stored: three rows, each cell whole.
  static void ExpectWholeSnapshot(_ADORecordset* recordset) {
    ADO_LONGPTR count = 0;
    ASSERT_EQ(recordset->get_RecordCount(&count), S_OK);
    ASSERT_EQ(count, 3);
    ComPtr<ADOFields> fields;
    ASSERT_EQ(recordset->get_Fields(&fields), S_OK);
    ComPtr<ADOField> data;
    Var name;
    SetText(name, L"FingerData");
    ASSERT_EQ(fields->get_Item(name.v, &data), S_OK);
    ASSERT_EQ(recordset->MoveFirst(), S_OK);
    ASSERT_EQ(recordset->MoveNext(), S_OK);
    ADO_LONGPTR size = 0;
    EXPECT_EQ(data->get_ActualSize(&size), S_OK);
    EXPECT_EQ(size, 40000);
  }

  std::wstring connection_string_;
  ComPtr<_ADOConnection> connection_;
};

TEST_F(OutOfMemory, ObjectsAreCreatedOrNot) {
  for (const CLSID* clsid : {&CLSID_CADOConnection, &CLSID_CADORecordset, &CLSID_CADOCommand, &CLSID_CADOParameter}) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(adoodbc::GetClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    ComPtr<IDispatch> object;
    long runs = EveryAllocationFailing(
        [&] {
          object.Reset();
          return factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(object.GetAddressOf()));
        },
        [&](HRESULT hr) {
          if (FAILED(hr)) ExpectOutOfMemory(hr);
          EXPECT_EQ(object != nullptr, SUCCEEDED(hr));
        });
    EXPECT_GT(runs, 1);
  }
}

TEST_F(OutOfMemory, AConnectionOpensOrStaysClosed) {
  ComPtr<_ADOConnection> connection = Create<_ADOConnection>(CLSID_CADOConnection, IID_IADOConnection);
  long runs = EveryAllocationFailing(
      [&] {
        connection->Close();
        return connection->Open(Bstr(connection_string_), nullptr, nullptr, adConnectUnspecified);
      },
      [&](HRESULT hr) {
        if (FAILED(hr)) ExpectOutOfMemory(hr);
        LONG state = -1;
        connection->get_State(&state);
        EXPECT_EQ(state, SUCCEEDED(hr) ? adStateOpen : adStateClosed);
      });
  EXPECT_GT(runs, 1);
}

// Open and Requery: the whole snapshot, or a closed recordset; never rows read in part.
TEST_F(OutOfMemory, ASnapshotIsReadWholeOrNotAtAll) {
  ComPtr<_ADORecordset> recordset = Create<_ADORecordset>(CLSID_CADORecordset, IID_IADORecordset);
  auto whole_or_closed = [&](HRESULT hr) {
    if (SUCCEEDED(hr)) return ExpectWholeSnapshot(recordset.Get());
    ExpectOutOfMemory(hr);
    EXPECT_EQ(State(recordset.Get()), adStateClosed);
    ADO_LONGPTR count = 0;
    EXPECT_EQ(recordset->get_RecordCount(&count), static_cast<HRESULT>(0x800A0000 | 3704));
  };
  long runs = EveryAllocationFailing(
      [&] {
        recordset->Close();
        return OpenSnapshot(recordset.Get());
      },
      whole_or_closed);
  EXPECT_GT(runs, 5);
  runs = EveryAllocationFailing([&] { return recordset->Requery(adOptionUnspecified); },
                                [&](HRESULT hr) {
                                  whole_or_closed(hr);
                                  if (FAILED(hr)) {
                                    EXPECT_EQ(OpenSnapshot(recordset.Get()), S_OK);
                                  }
                                });
  EXPECT_GT(runs, 5);
}

// Two rows in one batch (the stand-in's own transaction): both stored, or neither, and the
// connection commits on its own again afterwards.
TEST_F(OutOfMemory, ABatchStoresEveryRowOrNone) {
  ComPtr<_ADORecordset> recordset = Create<_ADORecordset>(CLSID_CADORecordset, IID_IADORecordset);
  ASSERT_EQ(OpenSnapshot(recordset.Get(), adOpenKeyset, adLockBatchOptimistic), S_OK);
  long stored = 3;
  long runs = EveryAllocationFailing(
      [&] {
        Var missing, id, field;
        SetMissing(missing);
        SetText(field, L"ID");
        for (const wchar_t* name : {L"x1", L"x2"}) {
          if (HRESULT hr = recordset->AddNew(missing.v, missing.v); FAILED(hr)) return hr;
          SetText(id, name);
          if (HRESULT hr = recordset->Update(field.v, id.v); FAILED(hr)) return hr;
        }
        return recordset->UpdateBatch(adAffectAll);
      },
      [&](HRESULT hr) {
        if (SUCCEEDED(hr)) {
          stored += 2;
        } else {
          ExpectOutOfMemory(hr);
          EXPECT_EQ(recordset->CancelBatch(adAffectAll), S_OK);
        }
        // Seen from another connection: the batch's rows were committed, or none was kept.
        EXPECT_EQ(StoredRows(), stored);
        Run(L"INSERT INTO Fingerprint_T VALUES ('committed', 0, NULL)");
        EXPECT_EQ(StoredRows(), ++stored) << "the connection commits on its own again";
      });
  EXPECT_GT(runs, 5);
}

TEST_F(OutOfMemory, ACommandRunsOrFails) {
  ComPtr<_ADOCommand> command = Create<_ADOCommand>(CLSID_CADOCommand, IID_IADOCommand);
  ASSERT_EQ(command->putref_ActiveConnection(connection_.Get()), S_OK);
  ASSERT_EQ(command->put_CommandText(Bstr(L"SELECT * FROM Fingerprint_T WHERE ID = ?")), S_OK);
  Var value;
  SetText(value, L"b");
  ComPtr<_ADOParameter> parameter;
  ASSERT_EQ(command->CreateParameter(Bstr(L"id"), adVarWChar, adParamInput, 10, value.v, &parameter), S_OK);
  ComPtr<ADOParameters> parameters;
  ASSERT_EQ(command->get_Parameters(&parameters), S_OK);
  ASSERT_EQ(parameters->Append(parameter.Get()), S_OK);
  ComPtr<_ADORecordset> rows;
  long runs = EveryAllocationFailing(
      [&] {
        rows.Reset();
        return command->Execute(nullptr, nullptr, adOptionUnspecified, &rows);
      },
      [&](HRESULT hr) {
        if (FAILED(hr)) {
          ExpectOutOfMemory(hr);
          EXPECT_FALSE(rows);
          return;
        }
        ASSERT_TRUE(rows);
        ADO_LONGPTR count = 0;
        EXPECT_EQ(rows->get_RecordCount(&count), S_OK);
        EXPECT_EQ(count, 1) << "the row of 'b'";
      });
  EXPECT_GT(runs, 5);
}

// Through IDispatch, as a script calls: the failure comes back as the script's exception.
TEST_F(OutOfMemory, AScriptSeesTheFailureAsAnException) {
  ComPtr<IDispatch> connection;
  ASSERT_EQ(connection_.As(&connection), S_OK);
  LPOLESTR name = const_cast<LPOLESTR>(L"Execute");
  DISPID execute = 0;
  ASSERT_EQ(connection->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &execute), S_OK);
  long runs = EveryAllocationFailing(
      [&] {
        Var text, result;
        SetText(text, kSnapshot);
        DISPPARAMS params{&text.v, nullptr, 1, 0};
        EXCEPINFO exception{};
        HRESULT hr = connection->Invoke(execute, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result.v,
                                        &exception, nullptr);
        if (hr == DISP_E_EXCEPTION) hr = exception.scode;
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        return hr;
      },
      [&](HRESULT hr) { EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr; });
  EXPECT_GT(runs, 5);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
