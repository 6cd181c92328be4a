// The frame that every class shares: creation, the interfaces each class answers, late binding,
// error information, the omitted optional argument, connection points and the per-thread slot.
#include <gtest/gtest.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VantorSDK.h"
#include "component/object.h"
#include "component/query_interface.h"
#include "component/thread_state.h"
#include "support/com_test.h"
#include "support/database.h"
#include "support/library.h"
#include "support/reader_world.h"
#include "typelib/type_library.h"

namespace {

using test::Bstr;
using test::Variant;

// Runs `body` on a thread of its own, a single-threaded apartment whose state (the connection)
// ends with it.
void InApartment(const std::function<void()>& body) {
    // The lambda captures body by reference, which holds because join below keeps this function
    // from returning first. A fatal assertion inside body returns from body alone, so
    // CoUninitialize still runs and stays paired with CoInitializeEx.
    std::thread apartment([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        body();
        CoUninitialize();
    });
    apartment.join();
}

// The interfaces that one class answers, and its class information.
void CheckClass(const test::PublicClass& c) {
    SCOPED_TRACE(c.progId);
    CLSID clsid;
    // Looks the name up in the registry, so the classes have to be registered before this test can
    // pass. The remaining checks rely on the result being the same class as the table's own CLSID.
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, *c.clsid));
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
    ComPtr<IUnknown> byProgId;
    ASSERT_EQ(test::CreateByProgId(c.progId, IID_PPV_ARGS(&byProgId)), S_OK);

    ComPtr<IUnknown> dual, dispatch;
    // The IID is known only at run time, so the pointer is passed with a cast instead of
    // IID_PPV_ARGS, which would take the IID from the ComPtr's type.
    EXPECT_EQ(object->QueryInterface(*c.dual, reinterpret_cast<void**>(dual.GetAddressOf())), S_OK);
    // As asks for the interface of the target pointer, which is IUnknown here. The comparison
    // below therefore holds the dual interface against the object's identity pointer and expects
    // one and the same address.
    EXPECT_EQ(object.As(&dispatch), S_OK);
    EXPECT_EQ(dual.Get(), dispatch.Get());

    ComPtr<IProvideClassInfo> classInfo;
    ASSERT_EQ(object.As(&classInfo), S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(classInfo->GetClassInfo(&info), S_OK);
    TYPEATTR* attr = nullptr;
    // The attributes belong to the type information and must go back through ReleaseTypeAttr. Only
    // a non-fatal check stands in between, so a wrong GUID cannot return early and leave them
    // unreleased.
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, *c.clsid));
    info->ReleaseTypeAttr(attr);

    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(object.As(&errors), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(*c.dual), S_OK);

    ComPtr<IConnectionPointContainer> container;
    // The check works in both directions: a class with an events entry must answer the container,
    // and a class without one must refuse it.
    EXPECT_EQ(object.As(&container) == S_OK, c.events != nullptr);
    if (c.events) {
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(*c.events, &point), S_OK);
        // Only the event interface itself finds a point. IDispatch, the interface that sinks
        // implement, is not accepted in its place.
        EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
    }
}

// Every class, the capture classes with the reader and the thread's connection they need.
TEST(Creation, ByProgIdAndByClsidWithTheirInterfaces) {
    // The skip is decided here because GTEST_SKIP returns from the function it stands in; inside
    // the lambda it would leave only the lambda.
    if (!test::ReaderWorld().Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    InApartment([] {
        test::Database database = test::Database::Sqlite(L"frame_test");
        database.ResetTable();
        // Has to run on the same thread as CheckClass: the connection is kept per thread, so one
        // opened on the test's main thread would not be found in this apartment.
        ASSERT_EQ(test::Connect(database.ConnectionString()), S_OK);
        for (const test::PublicClass& c : test::kPublicClasses) CheckClass(c);
    });
}

// Calls the DLL's exported function directly instead of going through CoCreateInstance, so the
// codes compared are the DLL's own answers.
TEST(Creation, UnknownClassAndAggregationAreRefused) {
    HMODULE dll = LoadLibraryW(L"VantorSDK.dll");
    ASSERT_NE(dll, nullptr);
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    // The step through void* keeps the compiler from warning about a cast between unrelated
    // function types.
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    ASSERT_NE(get, nullptr);
    ComPtr<IClassFactory> factory;
    // An interface ID serves as the class ID here: a well-formed GUID that names no class of the
    // library.
    EXPECT_EQ(get(IID_IDispatch, IID_PPV_ARGS(&factory)), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(get(CLSID_clsFPDevice, IID_PPV_ARGS(&factory)), S_OK);
    ComPtr<IUnknown> object;
    ComPtr<IUnknown> outer;
    ASSERT_EQ(CoCreateInstance(CLSID_clsFPDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&outer)), S_OK);
    // IUnknown is the one interface that may be requested when aggregating, so the refusal can
    // only be about the outer object and not about the requested IID.
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    // Release runs code inside the DLL, so the factory has to go before FreeLibrary gives up the
    // module.
    factory.Reset();
    FreeLibrary(dll);
}

// Objects and factory locks keep the DLL loaded; nothing else does (no connection opened here).
TEST(Unloading, CountsObjectsAndLocks) {
    HMODULE dll = LoadLibraryW(L"VantorSDK.dll");
    ASSERT_NE(dll, nullptr);
    using CanUnload = HRESULT(WINAPI*)();
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    ASSERT_TRUE(canUnload && get);
    // The count is shared by the whole process, so this starting point also requires that earlier
    // tests left no object or lock behind.
    EXPECT_EQ(canUnload(), S_OK);
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get(CLSID_clsFPDevice, IID_PPV_ARGS(&factory)), S_OK);
        // At this point only the factory is alive, so a class factory that is still held counts as
        // well.
        EXPECT_EQ(canUnload(), S_FALSE);
        ComPtr<IUnknown> device;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&device)), S_OK);
        ASSERT_EQ(factory->LockServer(TRUE), S_OK);
        // With the factory gone, the device and the lock are what remains. Dropping the device
        // next leaves the lock alone, so each step shows one holder at work.
        factory.Reset();
        EXPECT_EQ(canUnload(), S_FALSE);  // the object and the lock
        device.Reset();
        EXPECT_EQ(canUnload(), S_FALSE);  // the lock
        // The factory that took the lock was released above, so a new one undoes it. This works
        // only if the lock is counted for the module and not for a single factory object.
        ASSERT_EQ(get(CLSID_clsFPDevice, IID_PPV_ARGS(&factory)), S_OK);
        ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    }
    // The closing brace released the second factory, and the lock was undone just before, so
    // nothing is counted any more.
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(dll);
}

// A thread that has called ActiveConnection keeps the library loaded until the thread ends, with
// no object left and its connection released with its apartment (the library watches that
// thread's apartment until then).
TEST(Unloading, AThreadThatConnectedHoldsTheLibraryUntilItEnds) {
    HMODULE dll = LoadLibraryW(L"VantorSDK.dll");
    ASSERT_NE(dll, nullptr);
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    ASSERT_TRUE(canUnload);
    ASSERT_EQ(canUnload(), S_OK);
    HRESULT connected = E_FAIL, whileAlive = E_FAIL;
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        connected = test::Connect(test::Database::Sqlite(L"frame_test").ConnectionString());
        CoUninitialize();
        whileAlive = canUnload();  // no object, no apartment, the thread still running
    });
    worker.join();
    EXPECT_EQ(connected, S_OK);
    EXPECT_EQ(whileAlive, S_FALSE);
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(dll);
}

TEST(LateBinding, NamesMapToPublishedDispidsCaseInsensitively) {
    ComPtr<IDispatch> device;
    ASSERT_EQ(test::CreateByProgId(L"VantorSDK.clsFPDevice", IID_PPV_ARGS(&device)), S_OK);
    // The spellings vary on purpose: all lower case and all upper case must find the same members
    // as the mixed-case names do.
    const std::pair<const wchar_t*, DISPID> names[] = {{L"DeviceExist", 0x60030000},
                                                       {L"sdkversion", 0x60030002},
                                                       {L"SDKSUPPORT", 0x60030003}};
    for (const auto& [name, expected] : names) {
        DISPID id = 0;
        // GetIDsOfNames takes an array of non-const strings although it only reads them, hence the
        // const_cast.
        LPOLESTR n[] = {const_cast<LPOLESTR>(name)};
        ASSERT_EQ(device->GetIDsOfNames(IID_NULL, n, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, expected);
    }
    DISPID id = 0;
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
    EXPECT_EQ(device->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);

    Variant version;
    ASSERT_EQ(test::InvokeByName(device.Get(), L"SDKVersion", {}, &version), S_OK);
    // Fatal, because the next line reads the BSTR member of the union, which means something only
    // for this type tag.
    ASSERT_EQ(V_VT(&version), VT_BSTR);
    EXPECT_EQ(std::wstring(V_BSTR(&version)), L"Vantor SDK 2.0.9");
}

TEST(ErrorInformation, FailingMemberDescribesTheFailedCall) {
    // No snapshot can be opened: this thread has no connection.
    ComPtr<_clsFPVerification> verification;
    HRESULT hr = CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&verification));
    if (FAILED(hr)) GTEST_SKIP() << "the reader SDK is not registered";
    // Clears what an earlier call on this thread may have left, so the description read below can
    // only come from FPRefresh.
    SetErrorInfo(0, nullptr);
    hr = verification->FPRefresh();
    ASSERT_TRUE(FAILED(hr));
    // Kept in a variable because the late-bound call below has to produce the same text, and
    // reading the thread's error information also clears it.
    std::wstring text = test::ErrorDescription();
    EXPECT_NE(text.find(L"failed"), std::wstring::npos) << std::string(text.begin(), text.end());

    // Late-bound callers get it as an exception with the same description.
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(verification.As(&dispatch), S_OK);
    vantor::ExceptionInfo exception;
    // Invoke reports that the member failed with DISP_E_EXCEPTION; the member's own HRESULT
    // travels in scode and must equal the one from the early-bound call.
    EXPECT_EQ(test::InvokeByName(dispatch.Get(), L"FPRefresh", {}, nullptr, nullptr, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, hr);
    ASSERT_NE(exception.bstrDescription, nullptr);
    EXPECT_EQ(std::wstring(exception.bstrDescription), text);
    EXPECT_EQ(std::wstring(exception.bstrSource), L"VantorSDK");
}

// An omitted FPFilter reaches the member as a reference to "", whether the caller leaves the
// argument out or passes it as missing.
TEST(OptionalArgument, OmittedFilterBecomesAReferenceToTheEmptyString) {
    ComPtr<ITypeLib> lib;
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(typelib::LoadModuleTypeLibrary(L"VantorSDK.dll", &lib), S_OK);
    ComPtr<ITypeInfo> dispatchInfo;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID__clsFPVerification, &dispatchInfo), S_OK);
    HREFTYPE href = 0;
    ASSERT_EQ(dispatchInfo->GetRefTypeOfImplType(-1, &href), S_OK);
    ASSERT_EQ(dispatchInfo->GetRefTypeInfo(href, &info), S_OK);
    const DISPID filter = 0x6003000A;

    VARIANTARG missing;
    V_VT(&missing) = VT_ERROR;
    V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    DISPPARAMS omitted{nullptr, nullptr, 0, 0};
    DISPPARAMS passedMissing{&missing, nullptr, 1, 0};
    for (DISPPARAMS* given : {&omitted, &passedMissing}) {
        vantor::DispatchArguments arguments;
        DISPPARAMS* completed = nullptr;
        ASSERT_EQ(arguments.Prepare(info.Get(), filter, DISPATCH_METHOD, given, &completed, nullptr), S_OK);
        ASSERT_NE(completed, given);
        ASSERT_EQ(completed->cArgs, 1u);
        ASSERT_EQ(V_VT(&completed->rgvarg[0]), VT_BYREF | VT_BSTR);
        ASSERT_NE(V_BSTRREF(&completed->rgvarg[0]), nullptr);
        EXPECT_EQ(SysStringLen(*V_BSTRREF(&completed->rgvarg[0])), 0u);
    }

    Bstr text(L"ID = 'x'");
    VARIANTARG byRef;
    V_VT(&byRef) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&byRef) = const_cast<BSTR*>(reinterpret_cast<const BSTR*>(&text));
    DISPPARAMS passed{&byRef, nullptr, 1, 0};
    vantor::DispatchArguments arguments;
    DISPPARAMS* prepared = nullptr;
    EXPECT_EQ(arguments.Prepare(info.Get(), filter, DISPATCH_METHOD, &passed, &prepared, nullptr), S_OK);
    EXPECT_EQ(prepared, &passed);
    EXPECT_EQ(arguments.Prepare(info.Get(), 0x60030009, DISPATCH_METHOD, &omitted, &prepared, nullptr), S_OK);
    EXPECT_EQ(prepared, &omitted);  // FPRefresh
}

// An event sink that records what it hears, and may act on the source from inside the event.
class Sink final : public __clsFPImage {
public:
    std::vector<LONG> heard;
    // Gets the raw argument, so a test can write through the reference as well as read it.
    std::function<void(VARIANTARG*)> onEvent;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return vantor::QueryInterfaces<IDispatch, __clsFPImage>(this, riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        heard.push_back(*V_I4REF(&params->rgvarg[0]));
        if (onEvent) onEvent(&params->rgvarg[0]);
        return S_OK;
    }
    ULONG refs = 1;
};

// A class with events, as the capture classes are, raising its status on request.
class EventSource final : public vantor::Coclass<_clsFPImage> {
public:
    // The flag belongs to the caller and must outlive the object, since Finalize writes to it at
    // the very end of the object's life.
    explicit EventSource(bool* finalised)
        : Coclass(CLSID_clsFPImage, IID__clsFPImage, &DIID___clsFPImage), finalised_(finalised) {}
    STDMETHODIMP put_PictureSampleHeight(short) override { return S_OK; }
    STDMETHODIMP put_PictureSampleWidth(short) override { return S_OK; }
    STDMETHODIMP put_PictureSamplePath(BSTR) override { return S_OK; }
    STDMETHODIMP GetFPImage() override { return S_OK; }

    LONG status = Fi_FPImageFailed;
    void RaiseStatus() {
        // Declared first and so destroyed last. Without it, a sink that releases the final
        // reference would end the object during Raise, and the write through finalised_ below
        // would touch freed memory.
        Hold hold(this);
        // Sinks receive a reference to this local, so whatever they write ends with the call and
        // status keeps its value.
        LONG copy = status;
        VARIANTARG argument = vantor::ByRef(&copy);
        Raise(vantor::kFPImage, &argument, 1);
        *finalised_ = false;  // still alive here: the hold keeps the object
    }

private:
    void Finalize() override { *finalised_ = true; }
    bool* finalised_;
};

class ConnectionPoints : public testing::Test {
protected:
    void SetUp() override {
        // The new object starts with one reference, which the fixture owns and TearDown gives
        // back.
        source_ = new EventSource(&finalised_);
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(source_->QueryInterface(IID_PPV_ARGS(&container)), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID___clsFPImage, &point_), S_OK);
    }
    void TearDown() override {
        point_.Reset();
        // The pointer is null when a test has already given up the fixture's reference itself.
        if (source_) source_->Release();
    }
    DWORD Advise(Sink& sink) {
        DWORD cookie = 0;
        EXPECT_EQ(point_->Advise(&sink, &cookie), S_OK);
        return cookie;
    }

    bool finalised_ = false;
    EventSource* source_ = nullptr;
    ComPtr<IConnectionPoint> point_;
};

TEST_F(ConnectionPoints, EverySinkInTurnUntilUnadvised) {
    Sink first, second;
    // One list for both sinks, so it shows the order between them and not just how often each was
    // called.
    std::vector<int> order;
    first.onEvent = [&](VARIANTARG*) { order.push_back(1); };
    second.onEvent = [&](VARIANTARG*) { order.push_back(2); };
    DWORD a = Advise(first), b = Advise(second);
    EXPECT_NE(a, b);
    source_->RaiseStatus();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(point_->Unadvise(a), S_OK);
    // A cookie that was already given back and one that was not handed out, 99, get the same
    // answer.
    EXPECT_EQ(point_->Unadvise(a), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point_->Unadvise(99), CONNECT_E_NOCONNECTION);
    source_->RaiseStatus();
    // The first event added 1 and 2, the second only 2, because the first sink had left in
    // between.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(first.refs, 1u);  // released at Unadvise
    ASSERT_EQ(point_->Unadvise(b), S_OK);
    source_->RaiseStatus();  // no sink: the event is lost, nothing fails
    EXPECT_EQ(second.heard.size(), 2u);

    // Connections come and go without the list growing: a freed cookie is handed out again.
    for (int i = 0; i < 1000; ++i) {
        // Both connections are gone by now, so two cookies are free, and the one expected each
        // time is a, the first that was handed out.
        DWORD again = Advise(first);
        EXPECT_EQ(again, a);
        ASSERT_EQ(point_->Unadvise(again), S_OK);
    }
}

TEST_F(ConnectionPoints, ASinkWritingItsArgumentChangesNothingInTheObject) {
    Sink writer, reader;
    writer.onEvent = [](VARIANTARG* argument) { *V_I4REF(argument) = 42; };
    // The order matters: the writer must be connected first for the reader to hear 42. The other
    // way round the reader would hear the original status.
    DWORD a = Advise(writer), b = Advise(reader);
    source_->RaiseStatus();
    EXPECT_EQ(source_->status, Fi_FPImageFailed);
    EXPECT_EQ(reader.heard, (std::vector<LONG>{42}));  // each sink sees the temporary copy
    // The sinks live on this stack: none may stay connected past it.
    EXPECT_EQ(point_->Unadvise(a), S_OK);
    EXPECT_EQ(point_->Unadvise(b), S_OK);
}

TEST_F(ConnectionPoints, ASinkMayUnadviseItselfOrAnotherDuringTheEvent) {
    Sink first, second;
    // Captured by reference and filled in after the handler is set, because the cookies exist only
    // once Advise has returned.
    DWORD a = 0, b = 0;
    first.onEvent = [&](VARIANTARG*) {
        point_->Unadvise(a);
        point_->Unadvise(b);
    };
    a = Advise(first);
    b = Advise(second);
    source_->RaiseStatus();
    EXPECT_EQ(first.heard.size(), 1u);
    EXPECT_EQ(second.heard.size(), 1u);  // the list was taken when the event began
    // Both connections were removed during the first event, so this one reaches nobody and both
    // counts stay at 1.
    source_->RaiseStatus();
    EXPECT_EQ(first.heard.size(), 1u);
    EXPECT_EQ(second.heard.size(), 1u);
}

TEST_F(ConnectionPoints, ReleasingTheLastReferenceInsideASinkWaitsForTheMember) {
    Sink sink;
    sink.onEvent = [&](VARIANTARG*) {
        point_.Reset();
        source_->Release();  // the client's last reference
        // Set to null so that TearDown does not release the same reference a second time.
        source_ = nullptr;
        EXPECT_FALSE(finalised_);
    };
    Advise(sink);
    // The sink sets source_ to null during the call, so the test keeps its own pointer. It dangles
    // once RaiseStatus returns and must not be used after that.
    EventSource* raising = source_;
    raising->RaiseStatus();
    // RaiseStatus sets the flag to false as its last statement, so true can only come from
    // Finalize running afterwards, when the hold lets go. The flag lives in the fixture and can
    // still be read.
    EXPECT_TRUE(finalised_);  // finalised once RaiseStatus returned
    // Nobody called Unadvise, so the object itself must have released its sink when it ended.
    EXPECT_EQ(sink.refs, 1u);
}

TEST_F(ConnectionPoints, TheContainerEnumeratesItsOnePoint) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(source_->QueryInterface(IID_PPV_ARGS(&container)), S_OK);
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* got[2] = {};
    ULONG fetched = 0;
    // Asking for two where one exists gives S_FALSE with a count of 1, which is a partial result
    // and not a failure.
    EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    IID iid;
    EXPECT_EQ(got[0]->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID___clsFPImage));
    // Next hands over a reference with each pointer, and got holds raw pointers, so it is released
    // by hand.
    got[0]->Release();

    // The point enumerates its connections, holes left by an unadvise skipped.
    Sink first, second;
    DWORD a = Advise(first), b = Advise(second);
    ASSERT_EQ(point_->Unadvise(a), S_OK);
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point_->EnumConnections(&connections), S_OK);
    CONNECTDATA data[2] = {};
    EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].dwCookie, b);
    EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(&second));
    data[0].pUnk->Release();
    // Released before the count is read, so that a reference held by the enumerator cannot blur
    // it. With the one from Next returned as well, 2 means the test's own and the connection's.
    connections.Reset();
    EXPECT_EQ(second.refs, 2u);  // the connection's own reference only
    EXPECT_EQ(point_->Unadvise(b), S_OK);
}

// An object lives in the apartment that made it; another apartment reaches it through the
// marshaller that the type library drives, and the owner's message loop serves the call.
TEST(Apartments, AnotherApartmentCallsThroughTheTypeLibraryMarshaller) {
    ComPtr<_clsFPDevice> device;
    ASSERT_EQ(CoCreateInstance(CLSID_clsFPDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&device)), S_OK);
    // A raw pointer on purpose: CoGetInterfaceAndReleaseStream releases the stream on the other
    // thread, and a ComPtr here would release it again.
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID__clsFPDevice, device.Get(), &stream), S_OK);
    std::wstring version;
    HRESULT hr = E_FAIL;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            // The inner block makes the proxy go before CoUninitialize, since no interface pointer
            // may outlive its apartment.
            ComPtr<_clsFPDevice> proxy;
            hr = CoGetInterfaceAndReleaseStream(stream, IID__clsFPDevice,
                                                reinterpret_cast<void**>(proxy.GetAddressOf()));
            if (SUCCEEDED(hr)) {
                // The same address would mean a direct call into the other apartment, with no
                // marshalling being tested.
                EXPECT_NE(proxy.Get(), device.Get());
                Bstr text;
                hr = proxy->SDKVersion(text.Out());
                version = text.Text();
            }
        }
        CoUninitialize();
        // Signalled last, because releasing the proxy may also call back into the owner, which
        // serves calls only until this event is set.
        SetEvent(done);
    });
    // Serve the call while waiting, as an apartment's owner must.
    DWORD index = 0;
    // In a single-threaded apartment this wait lets incoming COM calls through. A bare join would
    // block the thread that has to answer SDKVersion, and both threads would wait for each other.
    // It gives up after 10 seconds.
    CoWaitForMultipleHandles(0, 10000, 1, &done, &index);
    // hr and version are written by the other thread without a lock; they may be read only after
    // this join.
    caller.join();
    CloseHandle(done);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(version, L"Vantor SDK 2.0.9");
}

// A stand-in for a connection that counts its references.
struct Counted final : IUnknown {
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
};

TEST(ThreadState, EachThreadHasItsOwnSlotReleasedWithItsApartment) {
    Counted connection;
    // A marker that is not null and is not dereferenced: finding nullptr at the end proves that
    // the other thread really stored its answer.
    IUnknown* seenByOther = reinterpret_cast<IUnknown*>(1);
    std::thread owner([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(vantor::thread_state::SharedConnection(), nullptr);
        ASSERT_EQ(vantor::thread_state::SetSharedConnection(&connection), S_OK);
        EXPECT_EQ(vantor::thread_state::SharedConnection(), &connection);
        EXPECT_EQ(connection.refs, 2);
        // Runs and is joined while the owner's slot is still filled, so the null it sees comes
        // from a slot of its own and not from one already emptied.
        std::thread other([&] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            seenByOther = vantor::thread_state::SharedConnection();
            CoUninitialize();
        });
        other.join();
        CoUninitialize();  // the apartment ends: the slot lets go of its connection
        EXPECT_EQ(vantor::thread_state::SharedConnection(), nullptr);
    });
    owner.join();
    EXPECT_EQ(seenByOther, nullptr);
    // Back to the test's own reference: the count went from 1 to 2 when the slot was set, and the
    // end of the apartment returned it.
    EXPECT_EQ(connection.refs, 1);
}

TEST(ThreadState, StoringAnotherConnectionReleasesThePrevious) {
    Counted first, second;
    std::thread owner([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        vantor::thread_state::SetSharedConnection(&first);
        // The first count goes 1, 2, 1 and the second 1, 2: the slot holds one reference at a
        // time. The second is returned when the apartment ends, as checked after the join.
        vantor::thread_state::SetSharedConnection(&second);
        EXPECT_EQ(first.refs, 1);
        EXPECT_EQ(second.refs, 2);
        CoUninitialize();
    });
    owner.join();
    EXPECT_EQ(second.refs, 1);
}

}  // namespace
