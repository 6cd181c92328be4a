// A snapshot that does not fit in memory. This program links the data access classes of the ADO
// stand-in into itself and registers them for its own process, so that the library (the DLL, as a
// client loads it) reaches them; operator new is replaced so that the n-th allocation of the
// stand-in fails from a moment on. FPRefresh is called for n = 1, 2, ... until it no longer reaches
// its n-th allocation: it succeeds with every row, or fails with E_OUTOFMEMORY and the object's
// identifications end with v_VerFailed (never a snapshot read in part) until an FPRefresh with
// memory to spare brings it back.
#include <gtest/gtest.h>
#include <windows.h>

#include <adoid.h>

#include <cstdlib>
#include <new>

#include "reliability.h"
#include "support/com_test.h"
#include "support/database.h"
#include "support/failing_new.h"

namespace adoodbc {
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);  // the stand-in's class factories
}

namespace {

using reliability::Narrow;

class SnapshotOutOfMemory : public testing::Test {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
        for (const CLSID* clsid : {&CLSID_CADOConnection, &CLSID_CADORecordset, &CLSID_CADOCommand}) {
            ComPtr<IUnknown> factory;
            ASSERT_EQ(adoodbc::GetClassObject(*clsid, IID_IUnknown, reinterpret_cast<void**>(factory.GetAddressOf())),
                      S_OK);
            DWORD cookie = 0;
            ASSERT_EQ(CoRegisterClassObject(*clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                      S_OK);
            cookies_.push_back(cookie);
        }
        db_ = test::Database::Sqlite(L"reliability_snapshot_memory");
        db_.ResetTable();
        ASSERT_EQ(test::Connect(db_.ConnectionString()), S_OK) << Narrow(test::ErrorDescription());
    }
    void TearDown() override {
        for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    }

    test::ReaderWorld world_;
    test::Database db_;
    std::vector<DWORD> cookies_;
};

TEST_F(SnapshotOutOfMemory, FPRefreshFailsWholeAndTheObjectComesBack) {
    for (const auto& [id, finger] : {std::pair{L"kept", 3L}, std::pair{L"other", 5L}}) {
        test::Enroller enroller;
        ASSERT_EQ(enroller.Enroll(id, finger), r_OK);
    }
    test::Identifier identifier;
    ASSERT_EQ(identifier.Identify(L"kept", 3).status, v_OK);
    long failures = 0;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 2000) << "FPRefresh never ran to its end";
        g_failed = false;
        g_countdown = n;
        const HRESULT hr = identifier.object->FPRefresh();
        g_countdown = 0;
        SCOPED_TRACE(testing::Message() << "allocation " << n << (g_failed ? " failed" : " not reached"));
        if (FAILED(hr)) {
            ++failures;
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_FALSE(test::ErrorDescription().empty());
            EXPECT_EQ(identifier.Identify(L"kept", 3).status, v_VerFailed);
            ASSERT_EQ(identifier.object->FPRefresh(), S_OK) << Narrow(test::ErrorDescription());
        }
        if (!g_failed) break;
    }
    EXPECT_GT(failures, 5);
    const auto outcome = identifier.Identify(L"kept", 3);
    EXPECT_EQ(outcome.status, v_OK);
    EXPECT_EQ(outcome.matches, (std::vector<std::pair<std::wstring, long>>{{L"kept", 3}}));
}

}  // namespace
