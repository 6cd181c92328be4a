// The template store: clsFPDatabase.ActiveConnection and the operations on Fingerprint_T, on an
// SQLite file and on the PostgreSQL and MariaDB test servers. The public class is reached through the
// registry; the table operations are the library's own functions, on the connection that
// this program's copy of the library keeps for the thread (opened through the same class,
// taken from the library's own class factory).
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <adoid.h>
#include <adoint.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "VantorSDK.h"
#include "component/class_factory.h"
#include "component/thread_state.h"
#include "store/ado.h"
#include "store/fingerprint_table.h"
#include "support/com_test.h"
#include "support/database.h"
#include "support/library.h"
#include "support/setup_tool.h"

namespace {

using test::Bstr;
using test::Variant;
using vantor::store::CandidateSet;
using vantor::store::CountRows;
using vantor::store::InsertSet;

// ---- the library's side --------------------------------------------------------------------

// A clsFPDatabase: through the registry (VantorSDK.dll), or from this program's copy of the
// library, whose thread slot the table operations below use.
ComPtr<_clsFPDatabase> NewDatabase(bool throughRegistry) {
    ComPtr<_clsFPDatabase> database;
    if (throughRegistry) {
        EXPECT_EQ(test::CreateByProgId(L"VantorSDK.clsFPDatabase", IID__clsFPDatabase,
                                       reinterpret_cast<void**>(database.GetAddressOf())),
                  S_OK);
    } else {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(vantor::GetClassFactory(CLSID_clsFPDatabase, IID_IClassFactory,
                                          reinterpret_cast<void**>(factory.GetAddressOf())),
                  S_OK);
        if (factory) {
            EXPECT_EQ(factory->CreateInstance(nullptr, IID__clsFPDatabase,
                                              reinterpret_cast<void**>(database.GetAddressOf())),
                      S_OK);
        }
    }
    return database;
}

HRESULT Connect(const std::wstring& connection, StatusConnection* status, bool throughRegistry = false) {
    ComPtr<_clsFPDatabase> database = NewDatabase(throughRegistry);
    if (!database) return E_FAIL;
    Bstr text(connection.c_str());
    BSTR argument = text.Get();
    return database->ActiveConnection(&argument, status);
}

// The state of the connection in this thread's slot, or -1 when the slot is empty.
long SlotState() {
    IUnknown* shared = vantor::thread_state::SharedConnection();
    ComPtr<_ADOConnection> connection;
    if (!shared ||
        FAILED(shared->QueryInterface(IID_IADOConnection, reinterpret_cast<void**>(connection.GetAddressOf()))))
        return -1;
    LONG state = -1;
    connection->get_State(&state);
    return state;
}

void Bytes(VARIANT* value, const std::vector<unsigned char>& bytes) {
    V_VT(value) = VT_ARRAY | VT_UI1;
    V_ARRAY(value) = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!bytes.empty()) memcpy(V_ARRAY(value)->pvData, bytes.data(), bytes.size());
}

std::vector<unsigned char> Pattern(size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed * 29) ^ (i >> 3));
    return bytes;
}

HRESULT Add(InsertSet& rows, const std::wstring& id, long finger, const std::vector<unsigned char>& data) {
    Bstr text(id.c_str());
    Variant value;
    Bytes(&value, data);
    return rows.AddRow(text.Get(), finger, value);
}

long Count(const std::wstring& id, long finger) {
    Bstr text(id.c_str());
    long count = -1;
    HRESULT hr = CountRows(text.Get(), finger, &count);
    return FAILED(hr) ? -1 : count;
}

struct Row {
    std::wstring id;
    long finger;
    std::vector<unsigned char> data;
    bool operator==(const Row&) const = default;
};

std::string Narrow(const std::wstring& text);

void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << Narrow(row.id) << ", " << row.finger << ", " << row.data.size() << " bytes}";
}

// Every row that the candidate set presents, in its order, walked as the identification walks
// it: RecordCount rows from the first.
std::vector<Row> Walk(CandidateSet& candidates) {
    std::vector<Row> rows;
    long count = 0;
    EXPECT_EQ(candidates.Count(&count), S_OK);
    if (count > 0) {
        EXPECT_EQ(candidates.MoveFirst(), S_OK);
    }
    for (long i = 0; i < count; ++i) {
        Row row;
        Variant data;
        EXPECT_EQ(candidates.Template(&data), S_OK);
        if (V_VT(&data) == (VT_ARRAY | VT_UI1)) {
            const auto* bytes = static_cast<const unsigned char*>(V_ARRAY(&data)->pvData);
            row.data.assign(bytes, bytes + V_ARRAY(&data)->rgsabound[0].cElements);
        } else {
            ADD_FAILURE() << "FingerData came back as VARTYPE " << V_VT(&data);
        }
        Bstr id;
        EXPECT_EQ(candidates.Identity(id.Out(), &row.finger), S_OK);
        row.id = id.Text();
        rows.push_back(row);
        EXPECT_EQ(candidates.MoveNext(), S_OK);
    }
    return rows;
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

// ---- clsFPDatabase.ActiveConnection through the registry ---------------------------------------

TEST(ActiveConnection, ValidStringsSucceed) {
    for (test::Engine engine : test::kEngines) {
        const std::wstring connection = test::Database::For(engine, L"store_test").ConnectionString();
        ASSERT_FALSE(connection.empty()) << "VANTOR_PG and VANTOR_MARIADB name the test servers";
        SCOPED_TRACE(Narrow(connection));
        StatusConnection status = sc_Fail;
        EXPECT_EQ(Connect(connection, &status, true), S_OK) << Narrow(test::ErrorDescription());
        EXPECT_EQ(status, sc_Success);
    }
}

struct RefusedCase {
    const char* what;
    std::wstring connection;
    const wchar_t* password;
};

// A failing open returns the data-access error, with error information that names the step
// and never carries the password, early bound and late bound alike. (A connection that opens
// without error yet reports another state than open, the sc_Fail case, is not something that
// any driver here produces.)
TEST(ActiveConnection, RefusedConnectionsFailWithoutRevealingThePassword) {
    const std::wstring pgPort = test::ConnectionValue(test::ServerConnection(test::Engine::PostgreSQL), L"port"),
                       mariadbPort = test::ConnectionValue(test::ServerConnection(test::Engine::MariaDB), L"port");
    ASSERT_FALSE(pgPort.empty() || mariadbPort.empty());
    const std::wstring server = L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + pgPort;
    const RefusedCase cases[] = {
        {"unknown driver", L"Driver={No Such Driver};Database=x;Pwd=Hidden-Pw-1", L"Hidden-Pw-1"},
        {"SQLite file that cannot be made", L"Driver=SQLite3;Database=/no/such/dir/x.db;Pwd=Hidden-Pw-2",
         L"Hidden-Pw-2"},
        {"refused PostgreSQL login", server + L";Database=vantor;Uid=vantor_auth;Pwd=Hidden-Pw-3", L"Hidden-Pw-3"},
        {"braced password with a semicolon", server + L";Database=vantor;Uid=vantor_auth;Pwd={Hid;den-Pw-4}",
         L"Hid;den-Pw-4"},
        {"server message that echoes the password", server + L";Database=Hidden-Pw-5;Uid=vantor;Pwd=Hidden-Pw-5",
         L"Hidden-Pw-5"},
        {"nothing listening",
         L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=vantor;Uid=vantor;"
         L"Pwd=Hidden-Pw-6",
         L"Hidden-Pw-6"},
        {"not a connection string", L"Hidden-Pw-7 garbage", L"Hidden-Pw-7"},
        {"mistyped password attribute", L"Driver=SQLite3;Database=/tmp/x.db;Pwd:Hidden-Pw-8", L"Hidden-Pw-8"},
        {"refused MariaDB login",
         L"Driver={MariaDB Unicode};Server=127.0.0.1;Port=" + mariadbPort +
             L";Database=vantor;Uid=vantor;Pwd=Hidden-Pw-9",
         L"Hidden-Pw-9"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        StatusConnection status = static_cast<StatusConnection>(42);
        HRESULT hr = Connect(c.connection, &status, true);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(status, 42) << "no status is returned with a failure";
        std::wstring description = test::ErrorDescription();
        EXPECT_EQ(description.rfind(L"Connection.Open failed (0x", 0), 0u) << Narrow(description);
        if (c.password) {
            EXPECT_EQ(description.find(c.password), std::wstring::npos) << Narrow(description);
        }

        ComPtr<_clsFPDatabase> database = NewDatabase(true);
        ASSERT_TRUE(database);
        Bstr text(c.connection.c_str());
        BSTR argument = text.Get();
        VARIANTARG byReference;
        VariantInit(&byReference);
        V_VT(&byReference) = VT_BYREF | VT_BSTR;
        V_BSTRREF(&byReference) = &argument;
        DISPPARAMS params{&byReference, nullptr, 1, 0};
        Variant result;
        EXCEPINFO exception{};
        DISPID id = 0;
        LPOLESTR name = const_cast<LPOLESTR>(L"ActiveConnection");
        ASSERT_EQ(database->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(database->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &exception,
                                   nullptr),
                  DISP_E_EXCEPTION);
        std::wstring lateBound = exception.bstrDescription ? exception.bstrDescription : L"";
        EXPECT_FALSE(lateBound.empty());
        if (c.password) {
            EXPECT_EQ(lateBound.find(c.password), std::wstring::npos) << Narrow(lateBound);
        }
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
    }
}

// What a data-access layer may echo of a connection string in its error text is taken out of
// the error information again, in every form that a password takes in a connection string.
TEST(ActiveConnection, SecretsAreTakenOutOfTheErrorText) {
    struct Case {
        const wchar_t* connection;
        const wchar_t* echoed;  // put into the description by the "data-access layer"
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"Driver=x;Uid=bob;Pwd=abc123", L"login of bob with abc123 refused", L"login of bob with *** refused"},
        {L"PASSWORD = 'it''s' ;Uid=ann", L"bad it's", L"bad ***"},
        {L"Driver=x;PWD={p;w}}x}", L"got p;w}x twice: p;w}x", L"got *** twice: ***"},
        {L"Provider=MSDASQL;Extended Properties=\"Driver=x;PWD=inner9\"", L"inner9!", L"***!"},
        {L"Driver=x;Pwd:typo-secret;Uid=ann", L"no '=' in Pwd:typo-secret", L"no '=' in ***"},
        {L"Driver=x;Uid=bob;Pwd=zz9", L"user bob unknown", L"user bob unknown"},
        {L"Driver=x;Pwd=;Uid=bob", L"user bob unknown", L"user bob unknown"},
        // A text cut at its greatest length in the middle of the password.
        {L"Driver=x;Pwd=hunter2", L"login refused: Pwd=hunt", L"login refused: Pwd=***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.connection));
        vantor::Refuse(E_FAIL, c.echoed);
        Bstr connection(c.connection);
        vantor::store::RedactSecrets(connection.Get());
        EXPECT_EQ(Narrow(test::ErrorDescription()), Narrow(c.expected));
    }
}

// ---- the table operations, on every database -------------------------------------------------

// A new Fingerprint_T made by the set-up tool, and the thread connected to it.
class Store : public testing::TestWithParam<test::Engine> {
protected:
    void SetUp() override {
        db_ = test::Database::For(GetParam(), L"store_test");
        ASSERT_TRUE(db_.Available()) << "VANTOR_PG and VANTOR_MARIADB name the test servers";
        connection_ = db_.ConnectionString();
        db_.DropTable();
        ASSERT_EQ(test::RunSetUpTool({connection_}), 0u);
        StatusConnection status = sc_Fail;
        ASSERT_EQ(Connect(connection_, &status), S_OK) << Narrow(test::ErrorDescription());
        ASSERT_EQ(status, sc_Success);
        ASSERT_EQ(SlotState(), adStateOpen);
    }

    long RowsInTable() { return db_.RowCount(); }

    test::Database db_;
    std::wstring connection_;
};

INSTANTIATE_TEST_SUITE_P(Databases, Store, testing::ValuesIn(test::kEngines), test::EngineTestName);

// Identifiers with characters that mean something to SQL, to filters or to text encodings are
// stored, counted and read back exactly as given.
TEST_P(Store, IdentifiersAreStoredCountedAndReadBackUnchanged) {
    const std::wstring ids[] = {
        L"O'Brien",
        L"x'; DROP TABLE Fingerprint_T; --",
        L"semi;colon",
        L"50% off",
        L"quote\"double",
        L"back\\slash",
        L"\u00dcnic\u00f8de \u0141\u00f3d\u017a \u6771\u4eac",
        L"",
    };
    InsertSet rows;
    ASSERT_EQ(rows.Open(), S_OK) << Narrow(test::ErrorDescription());
    std::vector<Row> expected;
    long finger = 0;
    for (const std::wstring& id : ids) {
        Row row{id, finger, Pattern(64, static_cast<unsigned>(finger))};
        ASSERT_EQ(Add(rows, row.id, row.finger, row.data), S_OK)
            << Narrow(id) << ": " << Narrow(test::ErrorDescription());
        ASSERT_EQ(rows.Requery(), S_OK);
        expected.push_back(row);
        finger = (finger + 3) % 10;
    }
    for (const Row& row : expected) {
        SCOPED_TRACE(Narrow(row.id));
        EXPECT_EQ(Count(row.id, row.finger), 1);
        EXPECT_EQ(Count(row.id, (row.finger + 1) % 10), 0);
    }
    EXPECT_EQ(Count(L"50%", 9), 0) << "the ID is compared for equality, not as a pattern";
    EXPECT_EQ(Count(L"O'Brien' OR '1'='1", 0), 0);
    EXPECT_EQ(RowsInTable(), static_cast<long>(std::size(ids)));

    CandidateSet candidates;
    ASSERT_EQ(candidates.Open(), S_OK) << Narrow(test::ErrorDescription());
    std::vector<Row> read = Walk(candidates);
    ASSERT_EQ(read.size(), expected.size());
    for (const Row& row : expected) {
        SCOPED_TRACE(Narrow(row.id));
        EXPECT_EQ(std::count(read.begin(), read.end(), row), 1);
    }
}

// The snapshot presents rows by ID, then Finger. The table's key refuses a pair a second time,
// leaving the stored row as it was; in a table without the key the pair stored twice counts 2.
TEST_P(Store, CandidatesComeByIdThenFingerAndPairsAreCountedExactly) {
    InsertSet rows;
    ASSERT_EQ(rows.Open(), S_OK) << Narrow(test::ErrorDescription());
    const Row stored[] = {{L"bob", 2, Pattern(16, 1)},
                          {L"alice", 7, Pattern(16, 2)},
                          {L"bob", 0, Pattern(16, 3)},
                          {L"alice", 1, Pattern(16, 4)},
                          {L"carol", 5, Pattern(16, 5)}};
    for (const Row& row : stored) ASSERT_EQ(Add(rows, row.id, row.finger, row.data), S_OK);
    ASSERT_EQ(rows.Requery(), S_OK);

    CandidateSet candidates;
    ASSERT_EQ(candidates.Open(), S_OK);
    const std::vector<Row> expected = {stored[3], stored[1], stored[2], stored[0], stored[4]};
    EXPECT_EQ(Walk(candidates), expected);

    EXPECT_EQ(Count(L"bob", 2), 1);
    EXPECT_TRUE(FAILED(Add(rows, L"bob", 2, Pattern(16, 6))));
    EXPECT_EQ(Count(L"bob", 2), 1);
    EXPECT_EQ(Count(L"Bob", 2), 0);
    ASSERT_EQ(candidates.Requery(), S_OK);
    EXPECT_EQ(Walk(candidates), expected);
    ASSERT_EQ(Add(rows, L"dora", 2, Pattern(16, 7)), S_OK) << "the refused row is not carried along";

    db_.ResetTable(test::Database::Key::None);
    InsertSet unkeyed;
    ASSERT_EQ(unkeyed.Open(), S_OK);
    ASSERT_EQ(Add(unkeyed, L"bob", 2, Pattern(16, 1)), S_OK);
    ASSERT_EQ(Add(unkeyed, L"bob", 2, Pattern(16, 6)), S_OK);
    EXPECT_EQ(Count(L"bob", 2), 2);
}

// The filter narrows what the snapshot presents and counts, without a new query; empty or null
// text removes it, and criteria that the data-access layer rejects fail.
TEST_P(Store, FilterNarrowsAndCountsCandidates) {
    InsertSet rows;
    ASSERT_EQ(rows.Open(), S_OK);
    const Row stored[] = {{L"alice", 1, Pattern(8, 1)},
                          {L"alice", 7, Pattern(8, 2)},
                          {L"bob", 0, Pattern(8, 3)},
                          {L"bob", 2, Pattern(8, 4)},
                          {L"o'brien", 3, Pattern(8, 5)}};
    for (const Row& row : stored) ASSERT_EQ(Add(rows, row.id, row.finger, row.data), S_OK);

    CandidateSet candidates;
    ASSERT_EQ(candidates.Open(), S_OK);
    struct FilterCase {
        const wchar_t* criteria;
        std::vector<Row> rows;
    };
    const FilterCase filters[] = {
        {L"ID = 'bob'", {stored[2], stored[3]}},
        {L"ID = 'o''brien'", {stored[4]}},
        {L"ID = 'alice' AND Finger > 1", {stored[1]}},
        {L"ID LIKE 'a*'", {stored[0], stored[1]}},
        {L"ID = 'nobody'", {}},
        {L"", {stored[0], stored[1], stored[2], stored[3], stored[4]}},
    };
    for (const FilterCase& f : filters) {
        SCOPED_TRACE(Narrow(f.criteria));
        Bstr criteria(f.criteria);
        ASSERT_EQ(candidates.SetFilter(criteria.Get()), S_OK) << Narrow(test::ErrorDescription());
        EXPECT_EQ(Walk(candidates), f.rows);
    }
    Bstr narrow(L"ID = 'bob'");
    ASSERT_EQ(candidates.SetFilter(narrow.Get()), S_OK);
    ASSERT_EQ(candidates.SetFilter(nullptr), S_OK);
    long count = 0;
    EXPECT_EQ(candidates.Count(&count), S_OK);
    EXPECT_EQ(count, 5);

    for (const wchar_t* rejected : {L"ID = = 'x'", L"NoSuchColumn = 1", L"ID = 'unterminated"}) {
        SCOPED_TRACE(Narrow(rejected));
        Bstr criteria(rejected);
        EXPECT_TRUE(FAILED(candidates.SetFilter(criteria.Get())));
        EXPECT_FALSE(test::ErrorDescription().empty());
    }
}

// A snapshot shows rows stored after it was opened only once it is read again; the library
// keeps reading the new rows through the fields it looked up again.
TEST_P(Store, RequeryShowsRowsStoredSinceTheSnapshot) {
    CandidateSet candidates;
    ASSERT_EQ(candidates.Open(), S_OK);
    InsertSet rows;
    ASSERT_EQ(rows.Open(), S_OK);
    const Row row{L"dave", 4, Pattern(32, 9)};
    ASSERT_EQ(Add(rows, row.id, row.finger, row.data), S_OK);
    EXPECT_TRUE(Walk(candidates).empty());
    ASSERT_EQ(candidates.Requery(), S_OK);
    EXPECT_EQ(Walk(candidates), std::vector<Row>{row});

    CandidateSet neverOpened;
    EXPECT_TRUE(FAILED(neverOpened.Requery()));
    EXPECT_FALSE(test::ErrorDescription().empty());
    InsertSet neverOpenedRows;
    EXPECT_FALSE(neverOpenedRows.IsOpen());
    EXPECT_TRUE(FAILED(Add(neverOpenedRows, L"x", 1, Pattern(4, 1))));
}

// Templates come back byte for byte, as binary, with every byte value: one larger than the
// largest the reader stand-in makes (96 minutiae, 1,168 bytes), and one past 64 KiB, more than a
// plain BLOB column of MariaDB holds.
TEST_P(Store, TemplatesRoundTripByteForByte) {
    std::vector<std::vector<unsigned char>> templates = {Pattern(2000, 77), Pattern(70000, 78)};
    for (auto& data : templates) {
        data.front() = 0x00;
        data[1] = 0xFF;
        data.back() = 0x00;
    }
    InsertSet rows;
    ASSERT_EQ(rows.Open(), S_OK);
    for (size_t i = 0; i < templates.size(); ++i) {
        ASSERT_EQ(Add(rows, L"erin", static_cast<long>(i), templates[i]), S_OK) << Narrow(test::ErrorDescription());
        ASSERT_EQ(rows.Requery(), S_OK);
    }
    EXPECT_TRUE(rows.IsOpen());

    CandidateSet candidates;
    ASSERT_EQ(candidates.Open(), S_OK);
    std::vector<Row> read = Walk(candidates);
    ASSERT_EQ(read.size(), templates.size());
    for (size_t i = 0; i < templates.size(); ++i) {
        EXPECT_EQ(read[i].data.size(), templates[i].size());
        EXPECT_TRUE(read[i].data == templates[i]) << templates[i].size() << " bytes";
    }
}

// A row whose insert fails at any step leaves nothing behind: not in the table, and not in the
// recordset's batch, where the next row's update would otherwise carry it along.
TEST_P(Store, FailedAddRowLeavesNoPartialRow) {
    InsertSet rows;
    ASSERT_EQ(rows.Open(), S_OK);

    // A FingerData value that no column can take: the ID and Finger are set by then.
    Bstr id(L"frank");
    Variant unstorable;
    ComPtr<_clsFPDatabase> object = NewDatabase(false);
    ASSERT_TRUE(object);
    V_VT(&unstorable) = VT_DISPATCH;
    V_DISPATCH(&unstorable) = object.Detach();
    EXPECT_TRUE(FAILED(rows.AddRow(id.Get(), 1, unstorable)));
    EXPECT_FALSE(test::ErrorDescription().empty());
    EXPECT_EQ(RowsInTable(), 0);

    // The table is gone when the batch is sent.
    ASSERT_TRUE(db_.Execute(L"DROP TABLE Fingerprint_T"));
    EXPECT_TRUE(FAILED(Add(rows, L"grace", 2, Pattern(10, 1))));
    EXPECT_NE(test::ErrorDescription().find(L"Recordset.UpdateBatch failed"), std::wstring::npos);
    ASSERT_EQ(test::RunSetUpTool({connection_}), 0u);

    ASSERT_EQ(Add(rows, L"heidi", 3, Pattern(10, 2)), S_OK) << Narrow(test::ErrorDescription());
    EXPECT_EQ(RowsInTable(), 1);
    CandidateSet candidates;
    ASSERT_EQ(candidates.Open(), S_OK);
    EXPECT_EQ(Walk(candidates), (std::vector<Row>{{L"heidi", 3, Pattern(10, 2)}}));
}

// Without an open connection in the slot every operation fails with error information; the slot
// then holds the new, unopened connection, not the one before.
TEST_P(Store, OperationsFailWithoutAnOpenConnection) {
    IUnknown* before = vantor::thread_state::SharedConnection();
    StatusConnection status = sc_Fail;
    ASSERT_TRUE(FAILED(Connect(L"Driver={No Such Driver}", &status)));
    EXPECT_NE(vantor::thread_state::SharedConnection(), before);
    EXPECT_EQ(SlotState(), adStateClosed);

    InsertSet rows;
    EXPECT_TRUE(FAILED(rows.Open()));
    EXPECT_FALSE(test::ErrorDescription().empty());
    EXPECT_FALSE(rows.IsOpen());
    CandidateSet candidates;
    EXPECT_TRUE(FAILED(candidates.Open()));
    EXPECT_FALSE(test::ErrorDescription().empty());
    EXPECT_TRUE(FAILED(candidates.Requery())) << "a snapshot that never opened cannot be read again";
    long count = 7;
    EXPECT_TRUE(FAILED(CountRows(nullptr, 0, &count)));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(test::ErrorDescription().empty());

    // The existence query on a connection closed under it.
    ASSERT_EQ(Connect(connection_, &status), S_OK);
    ComPtr<_ADOConnection> shared;
    ASSERT_EQ(vantor::thread_state::SharedConnection()->QueryInterface(IID_IADOConnection,
                                                                       reinterpret_cast<void**>(shared.GetAddressOf())),
              S_OK);
    ASSERT_EQ(shared->Close(), S_OK);
    EXPECT_EQ(Count(L"anyone", 1), -1);
}

// The set-up tool on a MariaDB table that exists already: a collation that folds case or pads
// spaces is reported and the table left as it was (no key added); an exact one gets its key.
TEST(SetUpTool, ReportsAnExistingMariaDbTableWhoseIdIsNotComparedExactly) {
    test::Database db = test::Database::For(test::Engine::MariaDB, L"store_test_existing");
    ASSERT_TRUE(db.Available()) << "VANTOR_MARIADB names the test server";
    const struct {
        const wchar_t* collation;
        DWORD exitCode;
    } cases[] = {{L"utf8mb4_general_ci", 1}, {L"utf8mb4_bin", 1}, {L"utf8mb4_nopad_bin", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.collation));
        db.DropTable();
        ASSERT_TRUE(db.Execute(std::wstring(L"CREATE TABLE Fingerprint_T (ID varchar(255) CHARACTER SET utf8mb4 "
                                            L"COLLATE ") +
                               c.collation + L" NOT NULL, Finger integer NOT NULL, FingerData longblob)"));
        EXPECT_EQ(test::RunSetUpTool({db.ConnectionString()}), c.exitCode);
        // The key is there exactly when the tool said the table is ready.
        db.Insert(L"alice", 1, {1});
        std::wstring error;
        EXPECT_EQ(db.Execute(L"INSERT INTO Fingerprint_T VALUES ('alice', 1, x'02')", &error), c.exitCode != 0);
    }
    db.DropTable();
}

// On MariaDB the key is the table's primary key (replicated clusters refuse tables without one),
// and an older table whose key is a unique index on the pair is accepted as it is: no second
// index on the same columns.
TEST(SetUpTool, MakesTheMariaDbKeyThePrimaryKeyAndAcceptsAnOlderUniqueIndex) {
    test::Database db = test::Database::For(test::Engine::MariaDB, L"store_test_keys");
    ASSERT_TRUE(db.Available()) << "VANTOR_MARIADB names the test server";
    const std::wstring uniqueKeys =
        L"SELECT GROUP_CONCAT(DISTINCT INDEX_NAME ORDER BY INDEX_NAME) "
        L"FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
        L"AND TABLE_NAME = 'Fingerprint_T' AND NON_UNIQUE = 0";
    const struct {
        const wchar_t* existing;  // the table before the tool runs, or none
        const wchar_t* keys;      // its unique keys after
    } cases[] = {
        {nullptr, L"PRIMARY"},
        {L"CREATE TABLE Fingerprint_T (ID varchar(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL, "
         L"Finger integer NOT NULL, FingerData longblob, UNIQUE KEY Fingerprint_T_Pair (ID, Finger))",
         L"Fingerprint_T_Pair"},
        {L"CREATE TABLE Fingerprint_T (ID varchar(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL, "
         L"Finger integer NOT NULL, FingerData longblob)",
         L"Fingerprint_T_Pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing ? Narrow(c.existing) : std::string("no table"));
        db.DropTable();
        if (c.existing) {
            ASSERT_TRUE(db.Execute(c.existing));
        }
        EXPECT_EQ(test::RunSetUpTool({db.ConnectionString()}), 0u);
        EXPECT_EQ(db.Value(uniqueKeys), c.keys);
        EXPECT_EQ(test::RunSetUpTool({db.ConnectionString()}), 0u);  // a second run changes nothing
        EXPECT_EQ(db.Value(uniqueKeys), c.keys);
    }
    db.DropTable();
}

// ---- connections over time and threads ---------------------------------------------------------

class Connections : public testing::Test {
protected:
    void SetUp() override {
        for (test::Database* db : {&firstDb_, &secondDb_}) {
            ASSERT_EQ(test::RunSetUpTool({db->ConnectionString()}), 0u);
            ASSERT_TRUE(db->Execute(L"DELETE FROM Fingerprint_T"));
        }
    }
    test::Database firstDb_ = test::Database::Sqlite(L"store_test_first"),
                   secondDb_ = test::Database::Sqlite(L"store_test_second");
    std::wstring first_ = firstDb_.ConnectionString(), second_ = secondDb_.ConnectionString();
};

// Each call opens a new connection; recordsets opened on the earlier one go on using it, while
// every later operation uses the new one.
TEST_F(Connections, SecondCallOpensASecondConnectionAndEarlierRecordsetsKeepTheFirst) {
    StatusConnection status = sc_Fail;
    ASSERT_EQ(Connect(first_, &status), S_OK);
    IUnknown* firstConnection = vantor::thread_state::SharedConnection();
    InsertSet rows;
    ASSERT_EQ(rows.Open(), S_OK);
    CandidateSet candidates;
    ASSERT_EQ(candidates.Open(), S_OK);

    ASSERT_EQ(Connect(second_, &status), S_OK);
    EXPECT_EQ(status, sc_Success);
    EXPECT_NE(vantor::thread_state::SharedConnection(), firstConnection);
    ASSERT_EQ(Add(rows, L"ivan", 8, Pattern(12, 1)), S_OK);
    EXPECT_EQ(firstDb_.RowCount(), 1);
    EXPECT_EQ(secondDb_.RowCount(), 0);
    EXPECT_EQ(Count(L"ivan", 8), 0) << "the existence query runs on the second connection";
    ASSERT_EQ(candidates.Requery(), S_OK);
    EXPECT_EQ(Walk(candidates), (std::vector<Row>{{L"ivan", 8, Pattern(12, 1)}}));

    InsertSet later;
    ASSERT_EQ(later.Open(), S_OK);
    ASSERT_EQ(Add(later, L"judy", 9, Pattern(12, 2)), S_OK);
    EXPECT_EQ(secondDb_.RowCount(), 1);
    EXPECT_EQ(Count(L"judy", 9), 1);
}

// The slot belongs to the thread: a thread that never opened a connection has none, and a
// thread that opens one does not change another thread's.
TEST_F(Connections, EachThreadHasItsOwnConnection) {
    StatusConnection status = sc_Fail;
    ASSERT_EQ(Connect(first_, &status), S_OK);
    IUnknown* mine = vantor::thread_state::SharedConnection();

    IUnknown* seenByWorker = reinterpret_cast<IUnknown*>(1);
    HRESULT workerCount = S_OK, workerInsert = S_OK, workerCandidates = S_OK, workerConnect = E_FAIL,
            workerAdd = E_FAIL;
    long workerJudged = -1;
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        seenByWorker = vantor::thread_state::SharedConnection();
        long count = 0;
        workerCount = CountRows(nullptr, 1, &count);
        InsertSet rows;
        workerInsert = rows.Open();
        CandidateSet candidates;
        workerCandidates = candidates.Open();
        StatusConnection workerStatus = sc_Fail;
        workerConnect = Connect(second_, &workerStatus);
        InsertSet opened;
        if (SUCCEEDED(workerConnect) && SUCCEEDED(opened.Open())) workerAdd = Add(opened, L"kim", 2, Pattern(4, 2));
        workerJudged = Count(L"kim", 2);
        CoUninitialize();
    });
    worker.join();

    EXPECT_EQ(seenByWorker, nullptr);
    EXPECT_TRUE(FAILED(workerCount));
    EXPECT_TRUE(FAILED(workerInsert));
    EXPECT_TRUE(FAILED(workerCandidates));
    EXPECT_EQ(workerConnect, S_OK);
    EXPECT_EQ(workerAdd, S_OK);
    EXPECT_EQ(workerJudged, 1);
    EXPECT_EQ(vantor::thread_state::SharedConnection(), mine);
    EXPECT_EQ(Count(L"kim", 2), 0) << "this thread still counts on the first database";
    EXPECT_EQ(secondDb_.RowCount(), 1);
}

}  // namespace
