// clsFPRegistration from reader check to stored row, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <thread>

#include "component/query_interface.h"
#include "support/com_test.h"
#include "support/database.h"
#include "support/library.h"
#include "typelib/type_library.h"

namespace {

using test::Bstr;
using test::Database;
using test::Enroller;

class Enrollment : public test::OnEveryDatabase {};

TEST_P(Enrollment, AWholeEnrollmentCountsAcceptedSamplesAndStoresOneRow) {
    Enroller enroller;
    // The steps of this enrollment are done by hand and not by Enroll, so that the events can be
    // looked at between them.
    ASSERT_EQ(enroller.created, S_OK);
    Bstr id(L"P-0001");
    BSTR argument = id.Get();
    FingerNumber finger = Fn_RightIndex;
    ASSERT_EQ(enroller.object->FPRegistration(&argument, &finger), S_OK);
    EXPECT_TRUE(enroller.events.events.empty());  // a started enrollment says nothing yet
    world_.Present(L"P-0001", Fn_RightIndex);
    world_.Present(L"P-0001", Fn_RightIndex, 5);  // rejected by the reader
    // These three and the first sample make the four accepted ones that complete the enrollment.
    // The rejected sample raises its event without adding to the count, which is why 1 appears
    // twice below.
    for (int i = 0; i < 3; ++i) world_.Present(L"P-0001", Fn_RightIndex);
    ASSERT_TRUE(test::PumpUntil([&] { return enroller.events.Count(vantor::kFPRegistrationStatus) > 0; }));

    // One image event per sample, with the count of accepted samples so far, then r_OK.
    EXPECT_EQ(enroller.events.Values(vantor::kFPRegistrationImage), (std::vector<long>{1, 1, 2, 3, 4}));
    EXPECT_EQ(enroller.Statuses(), (std::vector<long>{r_OK}));
    // The status comes after the image event of the last sample, so a client may take it as the
    // end.
    EXPECT_EQ(enroller.events.events.back().id, vantor::kFPRegistrationStatus);
    auto rows = db_.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, L"P-0001");
    EXPECT_EQ(rows[0].finger, Fn_RightIndex);
    EXPECT_GT(rows[0].data.size(), 16u);

    // The object enrolls again, one pair after the other: its insert set is empty once more.
    EXPECT_EQ(enroller.Enroll(L"P-0001", Fn_LeftIndex, L"P-0001"), r_OK);
    // The same ID with another finger is a pair of its own and adds a second row.
    EXPECT_EQ(db_.Rows().size(), 2u);
}

TEST_P(Enrollment, TheReaderIsCheckedFirstThenTheFingerNumber) {
    Enroller enroller;
    const long starts = world_.StartCount();
    world_.SetReaders(0);
    // 3 is a proper finger number while 10 and -1 are not, yet the answer is the same: without a
    // reader the finger does not matter.
    for (long finger : {3L, 10L, -1L}) EXPECT_EQ(enroller.Enroll(L"nobody", finger), r_NoDevice) << finger;
    // With a reader back, the finger decides. -1 lies just below the lowest finger, 0, and the
    // last two values are the ends of a 32-bit long. The lowest is written as a subtraction
    // because 2147483648 does not fit in a long.
    world_.SetReaders(1);
    for (long finger : {-1L, 10L, 11L, 2147483647L, -2147483647L - 1})
        EXPECT_EQ(enroller.Enroll(L"nobody", finger), r_WrongFingerNr) << finger;
    EXPECT_EQ(world_.StartCount(), starts);
    EXPECT_TRUE(db_.Rows().empty());
}

TEST_P(Enrollment, AStoredPairIsRefusedWhetherStoredOnceOrMore) {
    db_.ResetTable(Database::Key::None);  // a client's table that let a pair in twice
    Enroller enroller;
    ASSERT_EQ(enroller.Enroll(L"alice", 1), r_OK);
    EXPECT_EQ(enroller.Enroll(L"alice", 1), r_FpIdAlreadyExist);
    EXPECT_EQ(enroller.Enroll(L"alice", 2), r_OK);  // the same ID with another finger
    // A pair that another program stored twice never gains a third row.
    db_.Insert(L"bob", 4, {1, 2, 3});
    db_.Insert(L"bob", 4, {1, 2, 3});
    const long starts = world_.StartCount();
    EXPECT_EQ(enroller.Enroll(L"bob", 4), r_FpIdAlreadyExist);
    // The refusal comes before the capture, so nobody has to present a finger for a pair that is
    // already stored.
    EXPECT_EQ(world_.StartCount(), starts);
    // Two rows for alice, with fingers 1 and 2, and the two inserted for bob.
    EXPECT_EQ(db_.Rows().size(), 4u);
}

TEST_P(Enrollment, IdentifiersAreStoredAndComparedExactlyAsGiven) {
    // Text that would go wrong if an ID were pasted into a statement, used as a pattern or
    // narrowed to ASCII: quotes, a second statement, wildcards and accented letters.
    const std::wstring ids[] = {L"",       L"O'Brien",        L"x'; DROP TABLE Fingerprint_T; --",
                                L"100%_*", L"Zoë Ærøskøbing", L"a\"b"};
    Enroller enroller;
    // The two passes catch opposite mistakes. An ID that wrongly matched an earlier one would be
    // refused in this pass; one that did not match itself would be stored again in the next.
    for (const auto& id : ids) EXPECT_EQ(enroller.Enroll(id, 0, L"person " + id), r_OK);
    for (const auto& id : ids) EXPECT_EQ(enroller.Enroll(id, 0, L"person " + id), r_FpIdAlreadyExist);
    auto rows = db_.Rows();
    ASSERT_EQ(rows.size(), std::size(ids));
    for (const auto& id : ids) {
        bool found = false;
        for (const auto& row : rows) found |= row.id == id && row.finger == 0;
        // The narrowing serves the failure message alone; the comparison above uses the full text.
        EXPECT_TRUE(found) << std::string(id.begin(), id.end());
    }
}

TEST_P(Enrollment, IdentifiersATextColumnCannotKeepAreRefusedBeforeTheCapture) {
    // The length 10 covers three letters, the NUL and six letters; without it the constructor
    // would stop at the NUL. The last three strings hold half a surrogate pair in the middle, at
    // the start and at the end.
    const std::wstring refused[] = {std::wstring(L"nul\0inside", 10), std::wstring(1, L'\0'), L"hi\xD800!", L"\xDC00lo",
                                    L"end\xD83D"};
    Enroller enroller;
    const long starts = world_.StartCount();
    for (const auto& id : refused) EXPECT_EQ(enroller.Enroll(id, 3), r_RegFailed);
    EXPECT_EQ(world_.StartCount(), starts);
    EXPECT_TRUE(db_.Rows().empty());
    // A surrogate pair is text like any other.
    const std::wstring pair = L"smile \xD83D\xDE00";
    EXPECT_EQ(enroller.Enroll(pair, 3, L"smiler"), r_OK);
    auto rows = db_.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, pair);
}

TEST_P(Enrollment, RemovalAndErrorsDuringTheCaptureStoreNothing) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"unplugged", [&] { world_.Unplug(); }},
        {"error -1", [&] { world_.InjectError(-1); }},
        {"error 12", [&] { world_.InjectError(12); }},
    };
    // Matched to cases by index. Code -1 ends like a removal, in r_NoDevice, while 12 is a plain
    // failure.
    const long expected[] = {r_NoDevice, r_NoDevice, r_RegFailed};
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The case before may have left the reader unplugged, so it is reset before the next
        // object is made.
        world_.Reset();
        Enroller enroller;
        Bstr id(L"carol");
        BSTR argument = id.Get();
        FingerNumber finger = Fn_LeftThumb;
        ASSERT_EQ(enroller.object->FPRegistration(&argument, &finger), S_OK);
        // One sample goes in first, so that the trouble meets an enrollment already under way.
        world_.Present(L"carol", Fn_LeftThumb);
        cases[i].second();
        ASSERT_TRUE(test::PumpUntil([&] { return enroller.events.Count(vantor::kFPRegistrationStatus) > 0; }))
            << cases[i].first;
        EXPECT_EQ(enroller.Statuses(), (std::vector<long>{expected[i]})) << cases[i].first;
    }
    EXPECT_TRUE(db_.Rows().empty());
}

TEST_P(Enrollment, ASinkWritingCurentSampleSetsTheCount) {
    Enroller enroller;
    bool first = true;
    enroller.events.onEvent = [&](DISPID id, DISPPARAMS* params) {
        if (id == vantor::kFPRegistrationImage && first) {
            *V_I2REF(&params->rgvarg[0]) = 32766;
            first = false;
        }
    };
    world_.SetSamplesNeeded(4);
    EXPECT_EQ(enroller.Enroll(L"dave", 5), r_OK);
    // Counting goes on from the written value and stays at 32767.
    EXPECT_EQ(enroller.events.Values(vantor::kFPRegistrationImage), (std::vector<long>{1, 32767, 32767, 32767}));
}

TEST_P(Enrollment, AQueryThatCannotRunFailsTheEnrollmentAndStartsNothing) {
    Enroller enroller;
    // Dropped after the creation, so it is the check for a stored pair that fails. That failure
    // must not pass for "not stored", which would start a capture.
    db_.DropTable();
    const long starts = world_.StartCount();
    EXPECT_EQ(enroller.Enroll(L"erin", 6), r_RegFailed);
    EXPECT_EQ(world_.StartCount(), starts);
}

TEST_P(Enrollment, ARowThatCannotBeStoredIsRegFailedAndLeavesNothing) {
    Enroller enroller;
    Bstr id(L"frank");
    BSTR argument = id.Get();
    FingerNumber finger = Fn_RightRing;
    ASSERT_EQ(enroller.object->FPRegistration(&argument, &finger), S_OK);
    // The table changes between the check and the end of the capture: it refuses the row.
    db_.ResetTable(Database::Key::Unique, L"frank");
    // The reader gets all four samples it needs, so the failure comes from storing the row and not
    // from the capture.
    for (int i = 0; i < 4; ++i) world_.Present(L"frank", Fn_RightRing);
    ASSERT_TRUE(test::PumpUntil([&] { return enroller.events.Count(vantor::kFPRegistrationStatus) > 0; }));
    EXPECT_EQ(enroller.Statuses(), (std::vector<long>{r_RegFailed}));
    EXPECT_TRUE(db_.Rows().empty());
    // Afterwards the object works again.
    EXPECT_EQ(enroller.Enroll(L"grace", 7), r_OK);
    // The one row is grace's: the row refused earlier is not stored along with it.
    EXPECT_EQ(db_.Rows().size(), 1u);
}

TEST_P(Enrollment, AnObjectKeepsStoringThroughTheConnectionItWasCreatedOn) {
    Database second = Database::For(GetParam(), L"enrollment_second", Database::Account::Station);
    second.ResetTable();
    Enroller enroller;  // its insert set is on the first connection
    ASSERT_EQ(test::Connect(second.ConnectionString()), S_OK);
    EXPECT_EQ(enroller.Enroll(L"heidi", 8), r_OK);  // the check runs on the second
    EXPECT_EQ(db_.Rows().size(), 1u);
    EXPECT_TRUE(second.Rows().empty());
}

// A row that a server refuses as a rival transaction's loser (SQLSTATE class 40: a deadlock, a
// serialization failure, a certifying cluster's conflict) is told as a race lost to the unique
// key is: r_FpIdAlreadyExist when the server that refused it has the pair, else r_RegFailed. A
// trigger stands in for the cluster: it refuses "judy" always and any pair already stored.
TEST_P(Enrollment, ARowRefusedAsAConflictingTransactionIsToldByWhatTheServerHolds) {
    const std::wstring conflict =
        GetParam() == test::Engine::PostgreSQL
            ? L"CREATE OR REPLACE FUNCTION refuse_rival() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
              L"IF NEW.ID = 'judy' OR EXISTS (SELECT 1 FROM Fingerprint_T WHERE ID = NEW.ID AND Finger = NEW.Finger) "
              L"THEN RAISE EXCEPTION 'could not serialize access' USING ERRCODE = 'serialization_failure'; END IF; "
              L"RETURN NEW; END $$"
            : L"CREATE TRIGGER refuse_rival BEFORE INSERT ON Fingerprint_T FOR EACH ROW BEGIN "
              L"IF NEW.ID = 'judy' OR EXISTS (SELECT 1 FROM Fingerprint_T WHERE ID = NEW.ID AND Finger = NEW.Finger) "
              L"THEN SIGNAL SQLSTATE '40001' SET MESSAGE_TEXT = 'Deadlock found when trying to get lock'; END IF; END";
    if (GetParam() == test::Engine::SQLite) GTEST_SKIP() << "SQLite reports no transaction conflicts";
    ASSERT_TRUE(db_.Execute(conflict));
    if (GetParam() == test::Engine::PostgreSQL) {
        ASSERT_TRUE(
            db_.Execute(L"CREATE TRIGGER refuse_rival BEFORE INSERT ON Fingerprint_T "
                        L"FOR EACH ROW EXECUTE FUNCTION refuse_rival()"));
    }
    Enroller enroller;
    for (const std::wstring id : {L"ivan", L"judy"}) {
        SCOPED_TRACE(std::string(id.begin(), id.end()));
        Bstr text(id);
        BSTR argument = text.Get();
        FingerNumber finger = Fn_LeftIndex;
        const size_t before = enroller.Statuses().size();
        ASSERT_EQ(enroller.object->FPRegistration(&argument, &finger), S_OK);
        // Another station stores "ivan" during the capture.
        if (id == L"ivan") db_.Insert(id, Fn_LeftIndex, {7, 7, 7});
        for (int i = 0; i < 4; ++i) world_.Present(id.c_str(), Fn_LeftIndex);
        ASSERT_TRUE(test::PumpUntil([&] { return enroller.Statuses().size() > before; }));
        EXPECT_EQ(enroller.Statuses().back(), id == L"ivan" ? r_FpIdAlreadyExist : r_RegFailed);
    }
    const std::vector<test::Row> rows = db_.Rows();
    ASSERT_EQ(rows.size(), 1u);  // the other station's row alone
    EXPECT_EQ(rows[0].data, (std::vector<unsigned char>{7, 7, 7}));
}

// A kept enrollment object whose connection the server ended (a restart, a failover) wastes no
// capture on it: until the client switches it fails at once; after ActiveConnection it stores
// through the thread's new connection.
TEST_P(Enrollment, AnObjectWhoseConnectionEndedStoresThroughTheThreadsNewOne) {
    if (GetParam() == test::Engine::SQLite) GTEST_SKIP() << "a file has no connection to lose";
    Enroller enroller;
    ASSERT_EQ(enroller.Enroll(L"kate", 1), r_OK);
    db_.EndOtherSessions();
    const long starts = world_.StartCount();
    EXPECT_EQ(enroller.Enroll(L"kate", 2), r_RegFailed);
    EXPECT_EQ(world_.StartCount(), starts);
    ASSERT_EQ(test::Connect(db_.ConnectionString()), S_OK);
    EXPECT_EQ(enroller.Enroll(L"kate", 2), r_OK);
    EXPECT_EQ(enroller.Enroll(L"kate", 3), r_OK);
    EXPECT_EQ(db_.Rows().size(), 3u);
}

VANTOR_ON_EVERY_DATABASE(Enrollment);

TEST(EnrollmentCreation, FailsOnAThreadWithoutAnOpenConnection) {
    HRESULT bad = S_OK, unopened = S_OK;
    std::wstring text;
    // The connection belongs to the thread. A new thread starts without one, whatever earlier
    // tests opened on the main thread.
    std::thread thread([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            // The inner block releases the object before CoUninitialize ends the thread's
            // apartment.
            Microsoft::WRL::ComPtr<_clsFPRegistration> object;
            bad = CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
            // Read on this thread and before the next call, because COM keeps error information
            // per thread and a later call may replace it.
            text = test::ErrorDescription();
            // The folder does not exist, so nothing is opened; creation after a failed connect has
            // to fail as it does without one.
            test::Connect(L"Driver=SQLite3;Database=/nonexistent-folder/none.db");
            unopened = CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
        }
        CoUninitialize();
    });
    // The results are plain locals written by the thread, so they may be read only after the join.
    thread.join();
    EXPECT_TRUE(FAILED(bad));
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(FAILED(unopened));
}

}  // namespace

namespace {

// An enrollment operation of the test's own, registered in place of the reader SDK's for this
// process, so that the test can deliver Done events the simulated reader never sends.
class ScriptedOperation final : public IDispatch,
                                public IProvideClassInfo,
                                public IConnectionPointContainer,
                                public IConnectionPoint,
                                public IClassFactory {
public:
    // The library's event sink, held from Advise to Unadvise. Done calls through it, so an object
    // must have subscribed first.
    ComPtr<IDispatch> sink;
    int starts = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return vantor::QueryInterfaces<IDispatch, IProvideClassInfo, IConnectionPointContainer, IConnectionPoint,
                                       IClassFactory>(this, riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override { return (*count = 0), S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override {
        const wchar_t* known[] = {L"StartOperation", L"StopOperation", L"ConfigureOperation", L"EnrollmentSetting"};
        for (DISPID i = 0; i < 4; ++i)
            if (_wcsicmp(names[0], known[i]) == 0) return (*id = i + 1), S_OK;
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        starts += id == 1;
        return S_OK;
    }
    // The operation's events are those of a class whose default source interface is known: any
    // coclass with one serves, here the library's own enrollment class.
    STDMETHODIMP GetClassInfo(ITypeInfo** info) override {
        ComPtr<ITypeLib> lib;
        HRESULT hr = typelib::LoadModuleTypeLibrary(L"VantorSDK.dll", &lib);
        return FAILED(hr) ? hr : lib->GetTypeInfoOfGuid(CLSID_clsFPRegistration, info);
    }
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    STDMETHODIMP FindConnectionPoint(REFIID, IConnectionPoint** point) override { return (*point = this), S_OK; }
    STDMETHODIMP GetConnectionInterface(IID* iid) override { return (*iid = DIID___clsFPRegistration), S_OK; }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** c) override { return (*c = this), S_OK; }
    STDMETHODIMP Advise(IUnknown* client, DWORD* cookie) override {
        *cookie = 1;
        return client->QueryInterface(IID_PPV_ARGS(&sink));
    }
    STDMETHODIMP Unadvise(DWORD) override { return sink.Reset(), S_OK; }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** object) override { return QueryInterface(riid, object); }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    // Calls the sink directly with event 1 and one argument, so no messages have to be pumped for
    // it to arrive.
    void Done(VARIANT argument) {
        DISPPARAMS params{&argument, nullptr, 1, 0};
        sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
};

TEST(EnrollmentDone, WithoutATemplateStoresNothingAndSaysNothing) {
    Database db = Database::Sqlite(L"enrollment_done");
    db.ResetTable();
    ASSERT_EQ(test::Connect(db.ConnectionString()), S_OK);
    ScriptedOperation operation;
    const CLSID enrollmentOperation = {0xD5F445DE, 0xAEB2, 0x4209, {0x80, 0xF9, 0xCF, 0x52, 0xDF, 0xEE, 0xB3, 0xAC}};
    DWORD cookie = 0;
    // Has to come before the Enroller, whose creation makes the operation.
    ASSERT_EQ(CoRegisterClassObject(enrollmentOperation, static_cast<IClassFactory*>(&operation), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    {
        // The block ends the Enroller while the operation is still registered and alive, so its
        // clean-up calls still find it.
        Enroller enroller;
        ASSERT_EQ(enroller.created, S_OK);
        // The subscription is made at creation, before any enrollment starts.
        ASSERT_NE(operation.sink, nullptr);
        Bstr id(L"ivan");
        BSTR argument = id.Get();
        FingerNumber finger = Fn_RightThumb;
        ASSERT_EQ(enroller.object->FPRegistration(&argument, &finger), S_OK);
        EXPECT_EQ(operation.starts, 1);

        VARIANT nothing;
        V_VT(&nothing) = VT_EMPTY;
        operation.Done(nothing);
        VARIANT other;  // an object, but not a template: it has no ExportTemplate
        V_VT(&other) = VT_DISPATCH;
        // No reference is added, which fits a variant that is never cleared and an object with
        // fixed counts.
        V_DISPATCH(&other) = static_cast<IDispatch*>(&operation);
        operation.Done(other);
        // Neither an image event nor a status may come out of the two Done events.
        EXPECT_TRUE(enroller.events.events.empty());
    }
    // Lets later tests in the process reach the reader SDK's operation again, and takes the
    // pointer from COM before the operation goes out of scope.
    CoRevokeClassObject(cookie);
    EXPECT_TRUE(db.Rows().empty());
}

}  // namespace
