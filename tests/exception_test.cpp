// No C++ exception crosses the boundary. This program replaces the global operator new so that
// the n-th allocation from a moment on fails, and calls the library linked into it (its own copy,
// with the DLL's type library and version resource), for n = 1, 2, ... until a call no longer
// reaches its n-th allocation. Each kind of member keeps its rule: a member that returns failures
// fails with E_OUTOFMEMORY and error information; a member or handler that continues past failures
// skips the step and still succeeds.
#include <gtest/gtest.h>
#include <ocidl.h>

#include <cstdlib>
#include <new>
#include <string>

#include "VantorSDK.h"
#include "component/class_factory.h"
#include "support/bitmap_file.h"
#include "support/com_test.h"
#include "support/database.h"
#include "support/failing_new.h"
#include "support/reader_world.h"

namespace {

using test::Bstr;

// Runs `call` with its n-th allocation failing, then `check` with allocations working again,
// for n = 1, 2, ... until `call` runs without reaching its n-th allocation. The number of runs.
template <class Call, class Check>
long EveryAllocationFailing(Call call, Check check) {
    for (long n = 1; n < 2000; ++n) {
        g_failed = false;
        g_countdown = n;
        auto result = call();
        g_countdown = 0;
        SCOPED_TRACE(testing::Message() << "allocation " << n << (g_failed ? " failed" : " not reached"));
        check(result, g_failed);
        if (!g_failed) return n;
    }
    ADD_FAILURE() << "the call never ran to its end";
    return 0;
}

// An object of the library's copy in this program.
template <class Interface>
ComPtr<Interface> Create(const CLSID& clsid, HRESULT* hr = nullptr) {
    ComPtr<IClassFactory> factory;
    ComPtr<Interface> object;
    HRESULT result = vantor::GetClassFactory(clsid, IID_PPV_ARGS(&factory));
    if (SUCCEEDED(result)) result = factory->CreateInstance(nullptr, IID_PPV_ARGS(&object));
    if (hr) *hr = result;
    return object;
}

// A sink that counts what it hears and allocates nothing.
class CountingSink final : public IDispatch {
public:
    long heard = 0;
    long last = -1;
    STDMETHODIMP QueryInterface(REFIID, void** object) override {
        *object = static_cast<IDispatch*>(this);
        return S_OK;  // whatever event interface is asked for
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        ++heard;
        if (params->cArgs > 0 && V_VT(&params->rgvarg[0]) == (VT_BYREF | VT_I4)) last = *V_I4REF(&params->rgvarg[0]);
        return S_OK;
    }
};

DWORD Connect(IUnknown* object, const IID& events, IDispatch* sink) {
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&container)), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(events, &point), S_OK);
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
}

// Delivers the thread's messages until `heard` moves past `before`; allocates nothing of its own.
void PumpUntilHeard(const long& heard, long before) {
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (heard == before && GetTickCount64() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        if (heard == before) MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

TEST(AMemberThatReturnsFailures, FailsWithOutOfMemoryAndSaysSo) {
    auto device = Create<_clsFPDevice>(CLSID_clsFPDevice);
    ASSERT_TRUE(device);
    Bstr version;
    long runs = EveryAllocationFailing([&] { return device->SDKVersion(version.Out()); },
                                       [&](HRESULT hr, bool failed) {
                                           if (!failed) {
                                               ASSERT_EQ(hr, S_OK);
                                               EXPECT_EQ(version.Text(), L"Vantor SDK 2.0.9");
                                               return;
                                           }
                                           EXPECT_EQ(hr, E_OUTOFMEMORY);
                                           EXPECT_NE(test::ErrorDescription().find(L"failed"), std::wstring::npos);
                                       });
    EXPECT_GT(runs, 1);
}

// Without room to take the secrets out of the driver's text, none of that text is kept.
TEST(AMemberThatReturnsFailures, NeverShowsAPasswordWhateverFails) {
    auto database = Create<_clsFPDatabase>(CLSID_clsFPDatabase);
    ASSERT_TRUE(database);
    Bstr connection(L"Driver=SQLite3;Database=/nonexistent-folder/none.db;Pwd=hunter2;Uid=ann");
    long runs = EveryAllocationFailing(
        [&] {
            BSTR argument = connection.Get();
            StatusConnection status;
            return database->ActiveConnection(&argument, &status);
        },
        [&](HRESULT hr, bool) {
            EXPECT_TRUE(FAILED(hr));
            const std::wstring text = test::ErrorDescription();
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.find(L"hunter2"), std::wstring::npos) << std::string(text.begin(), text.end());
        });
    EXPECT_GT(runs, 1);
}

class WithTheReader : public testing::Test {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
    }
    test::ReaderWorld world_;
};

// The list of sinks cannot be copied for the event: every sink still hears it once.
TEST_F(WithTheReader, AMemberThatContinuesPastFailuresRaisesToEverySink) {
    world_.SetReaders(0);
    auto verification = Create<_clsFPVerification>(CLSID_clsFPVerification);
    ASSERT_TRUE(verification);
    CountingSink sinks[9];
    for (CountingSink& sink : sinks) Connect(verification.Get(), DIID___clsFPVerification, &sink);
    long expected = 0;
    long runs = EveryAllocationFailing([&] { return verification->FPVerification(); },
                                       [&](HRESULT hr, bool) {
                                           EXPECT_EQ(hr, S_OK);
                                           ++expected;
                                           for (const CountingSink& sink : sinks) {
                                               EXPECT_EQ(sink.heard, expected);
                                               EXPECT_EQ(sink.last, v_NoDevice);
                                           }
                                       });
    EXPECT_GT(runs, 1);
}

// The picture cannot be written for lack of memory: the handler skips the step and FPImage still
// says Fi_OK; a file that is there is a whole picture.
TEST_F(WithTheReader, AHandlerSkipsTheStepThatFailed) {
    auto image = Create<_clsFPImage>(CLSID_clsFPImage);
    ASSERT_TRUE(image);
    const std::wstring path = test::FreshFolder(L"vantor-exception") + L"\\sample.bmp";
    Bstr pathText(path);
    ASSERT_EQ(image->put_PictureSamplePath(pathText.Get()), S_OK);
    ASSERT_EQ(image->put_PictureSampleWidth(128 * 15), S_OK);
    ASSERT_EQ(image->put_PictureSampleHeight(160 * 15), S_OK);
    CountingSink sink;
    Connect(image.Get(), DIID___clsFPImage, &sink);
    bool written = false;
    world_.Present(L"someone", Fn_LeftIndex);  // the touch that the next capture takes
    long runs = EveryAllocationFailing(
        [&] {
            const long before = sink.heard;
            HRESULT hr = image->GetFPImage();
            if (SUCCEEDED(hr)) PumpUntilHeard(sink.heard, before);
            return hr;
        },
        [&](HRESULT hr, bool) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(sink.last, Fi_OK);
            if (test::FileExists(path)) {
                written = true;
                EXPECT_TRUE(test::ReadBitmapFile(path).valid);
            }
            world_.Present(L"someone", Fn_LeftIndex);
        });
    EXPECT_GT(runs, 1);
    EXPECT_TRUE(written);
}

TEST_F(WithTheReader, CreationKeepsEachClasssRule) {
    test::Database database = test::Database::Sqlite(L"exception_test");
    database.ResetTable();
    auto connector = Create<_clsFPDatabase>(CLSID_clsFPDatabase);
    Bstr connection(database.ConnectionString());
    BSTR argument = connection.Get();
    StatusConnection status = sc_Fail;
    ASSERT_EQ(connector->ActiveConnection(&argument, &status), S_OK);
    ASSERT_EQ(status, sc_Success);

    // Continues past failures: created whatever its initialisation meets, unless there is no
    // room for the object itself.
    long runs = EveryAllocationFailing(
        [&] {
            HRESULT hr = E_FAIL;
            Create<_clsFPVerification>(CLSID_clsFPVerification, &hr);
            return hr;
        },
        [&](HRESULT hr, bool) {
            if (hr == E_OUTOFMEMORY) {
                EXPECT_EQ(test::ErrorDescription().rfind(L"Creating the object failed", 0), 0u);
                return;
            }
            EXPECT_EQ(hr, S_OK);
        });
    EXPECT_GT(runs, 2);
    // Returns failures: created, or the failure with its description.
    EveryAllocationFailing(
        [&] {
            HRESULT hr = E_FAIL;
            Create<_clsFPRegistration>(CLSID_clsFPRegistration, &hr);
            return hr;
        },
        [&](HRESULT hr, bool failed) {
            if (!failed) {
                EXPECT_EQ(hr, S_OK);
                return;
            }
            EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
            if (FAILED(hr)) {
                EXPECT_FALSE(test::ErrorDescription().empty());
            }
        });
}

TEST(TheConnectionPoint, AnswersOutOfMemory) {
    auto image = Create<_clsFPImage>(CLSID_clsFPImage);
    if (!image) GTEST_SKIP() << "the reader stand-in is not registered";
    CountingSink first, second;
    Connect(image.Get(), DIID___clsFPImage, &first);
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(image.As(&container), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID___clsFPImage, &point), S_OK);
    EveryAllocationFailing(
        [&] {
            DWORD cookie = 0;
            HRESULT hr = point->Advise(&second, &cookie);
            if (SUCCEEDED(hr)) point->Unadvise(cookie);
            ComPtr<IEnumConnections> connections;
            HRESULT enumerated = point->EnumConnections(&connections);
            return SUCCEEDED(hr) ? enumerated : hr;
        },
        [&](HRESULT hr, bool failed) { EXPECT_EQ(hr, failed ? E_OUTOFMEMORY : S_OK); });
}

}  // namespace
