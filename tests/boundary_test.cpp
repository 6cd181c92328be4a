// The COM boundary as clients meet it: null out-parameters, statement calls without a result,
// script variables passed by reference, error texts that describe the failed call and nothing
// older, and an ID that cannot be copied.
#include <gtest/gtest.h>
#include <ocidl.h>
#include <olectl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "VantorSDK.h"
#include "ado_stubs.h"  // the ADO stand-in's E_NOTIMPL members, for a fake connection
#include "component/query_interface.h"
#include "reader/reader_sdk.h"
#include "support/com_test.h"
#include "support/database.h"
#include "support/event_recorder.h"
#include "support/library.h"
#include "support/reader_world.h"

namespace {

using test::Bstr;
using test::Variant;

// Each wide character is cut to its low byte, so only ASCII survives: U+0141 would come out as 'A'
// (0x41). That is enough here, as the result goes only into failure messages and no check compares
// it.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The members of every dual interface of the library (whose type library `object` comes from) that
// take a parameter by pointer: an out-parameter, a result or an in-out argument.
std::vector<std::wstring> MembersTakingPointers(IDispatch* object) {
    std::vector<std::wstring> members;
    ComPtr<ITypeInfo> info;
    ComPtr<ITypeLib> library;
    UINT index = 0;
    if (FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info)) ||
        FAILED(info->GetContainingTypeLib(&library, &index))) {
        ADD_FAILURE() << "the library's type library";
        return members;
    }
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> entry;
        TYPEATTR* attr = nullptr;
        if (FAILED(library->GetTypeInfo(i, &entry)) || FAILED(entry->GetTypeAttr(&attr))) continue;
        const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
        entry->ReleaseTypeAttr(attr);
        // The members with their parameters as the vtable half declares them.
        HREFTYPE href = 0;
        ComPtr<ITypeInfo> vtable;
        if (!dual || FAILED(entry->GetRefTypeOfImplType(-1, &href)) || FAILED(entry->GetRefTypeInfo(href, &vtable)) ||
            FAILED(vtable->GetTypeAttr(&attr)))
            continue;
        const WORD functions = attr->cFuncs;
        vtable->ReleaseTypeAttr(attr);
        entry = vtable;
        for (WORD f = 0; f < functions; ++f) {
            FUNCDESC* desc = nullptr;
            if (FAILED(entry->GetFuncDesc(f, &desc))) continue;
            const bool pointer = std::any_of(desc->lprgelemdescParam, desc->lprgelemdescParam + desc->cParams,
                                             [](const ELEMDESC& p) { return p.tdesc.vt == VT_PTR; });
            Bstr name;
            if (pointer && SUCCEEDED(entry->GetDocumentation(desc->memid, name.Out(), nullptr, nullptr, nullptr)))
                members.push_back(name.Text());
            entry->ReleaseFuncDesc(desc);
        }
    }
    return members;
}

// The reader and a database with an empty table, the thread's connection open on it.
class Boundary : public testing::Test {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
        database_ = test::Database::Sqlite(L"boundary_test");
        // The table is emptied before the connection is opened, so what the tests find in it later
        // was put there by the test itself.
        database_.ResetTable();
        ASSERT_EQ(test::Connect(database_.ConnectionString()), S_OK);
    }

    template <class Interface>
    ComPtr<Interface> Create(const CLSID& clsid) {
        ComPtr<Interface> object;
        // EXPECT, not ASSERT, because the fatal form cannot be used in a function that returns a
        // value. A failed creation is therefore recorded and a null pointer comes back; a test
        // that must stop there asserts on the pointer itself.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
        return object;
    }

    test::ReaderWorld world_;
    test::Database database_;
};

// ---- null out-parameters ---------------------------------------------------------------------

TEST_F(Boundary, EveryOutParameterOfTheSurfaceRefusesANullPointer) {
    auto database = Create<_clsFPDatabase>(CLSID_clsFPDatabase);
    auto registration = Create<_clsFPRegistration>(CLSID_clsFPRegistration);
    auto verification = Create<_clsFPVerification>(CLSID_clsFPVerification);
    auto device = Create<_clsFPDevice>(CLSID_clsFPDevice);
    auto image = Create<_clsFPImage>(CLSID_clsFPImage);
    ASSERT_TRUE(database && registration && verification && device && image);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(image.As(&container), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID___clsFPImage, &point), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_clsFPDevice, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
    ComPtr<IProvideClassInfo> classInfo;
    ASSERT_EQ(device.As(&classInfo), S_OK);

    Bstr text(L"x");
    BSTR argument = text.Get();
    FingerNumber finger = Fn_LeftIndex;
    StatusConnection status;
    DISPID id;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"DeviceExist")};
    DWORD cookie;
    test::EventRecorder sink(DIID___clsFPImage);
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"ActiveConnection(null, &status)", [&] { return database->ActiveConnection(nullptr, &status); }},
        {"ActiveConnection(&text, null)", [&] { return database->ActiveConnection(&argument, nullptr); }},
        {"FPRegistration(null, &finger)", [&] { return registration->FPRegistration(nullptr, &finger); }},
        {"FPRegistration(&id, null)", [&] { return registration->FPRegistration(&argument, nullptr); }},
        {"FPVerificationFilter(null)", [&] { return verification->FPVerificationFilter(nullptr); }},
        {"DeviceExist", [&] { return device->DeviceExist(nullptr); }},
        {"SDKVersion", [&] { return device->SDKVersion(nullptr); }},
        {"SDKSupport", [&] { return device->SDKSupport(nullptr); }},
        {"QueryInterface", [&] { return device->QueryInterface(IID_IDispatch, nullptr); }},
        {"GetTypeInfoCount", [&] { return device->GetTypeInfoCount(nullptr); }},
        {"GetTypeInfo", [&] { return device->GetTypeInfo(0, 0, nullptr); }},
        {"GetIDsOfNames(null names)", [&] { return device->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id); }},
        {"GetIDsOfNames(null ids)", [&] { return device->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr); }},
        {"Invoke(null parameters)",
         [&] { return device->Invoke(0x60030000, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr); }},
        {"GetClassInfo", [&] { return classInfo->GetClassInfo(nullptr); }},
        {"EnumConnectionPoints", [&] { return container->EnumConnectionPoints(nullptr); }},
        {"FindConnectionPoint", [&] { return container->FindConnectionPoint(DIID___clsFPImage, nullptr); }},
        {"GetConnectionInterface", [&] { return point->GetConnectionInterface(nullptr); }},
        {"GetConnectionPointContainer", [&] { return point->GetConnectionPointContainer(nullptr); }},
        {"Advise(null cookie)", [&] { return point->Advise(&sink, nullptr); }},
        {"Advise(null sink)", [&] { return point->Advise(nullptr, &cookie); }},
        {"EnumConnections", [&] { return point->EnumConnections(nullptr); }},
        {"CreateInstance", [&] { return factory->CreateInstance(nullptr, IID_IUnknown, nullptr); }},
        {"IClassFactory::QueryInterface", [&] { return factory->QueryInterface(IID_IClassFactory, nullptr); }},
    };
    const long starts = world_.StartCount();
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), E_POINTER) << name;
    EXPECT_EQ(world_.StartCount(), starts);  // nothing was started with a null argument

    // Every member of the surface that takes a pointer has its rows above: a new one fails here
    // until it has.
    std::vector<std::string> called;
    for (const auto& call : calls) called.push_back(call.first);
    for (const std::wstring& member : MembersTakingPointers(device.Get()))
        EXPECT_TRUE(std::any_of(called.begin(), called.end(),
                                [&](const std::string& name) { return name.starts_with(Narrow(member)); }))
            << Narrow(member) << " has no null-pointer call above";
}

// ---- late-bound calls ------------------------------------------------------------------------

VARIANTARG RefTo(VARIANT* variable) {
    // The result borrows the variable and owns nothing: it needs no VariantClear, and the variable
    // has to outlive the call that uses it.
    VARIANTARG argument;
    V_VT(&argument) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&argument) = variable;
    return argument;
}

TEST_F(Boundary, AStatementCallWantsNoResultAndGetsNone) {
    auto device = Create<_clsFPDevice>(CLSID_clsFPDevice);
    auto database = Create<_clsFPDatabase>(CLSID_clsFPDatabase);
    // Called through the vtable with a null pointer, these three members return E_POINTER, as the
    // test above shows. A null result pointer given to Invoke is legal in Automation, so it must
    // not simply be handed on to the member.
    for (const wchar_t* member : {L"DeviceExist", L"SDKVersion", L"SDKSupport"})
        EXPECT_EQ(test::InvokeByName(device.Get(), member, {}, nullptr), S_OK) << Narrow(member);
    // This string goes in by value, as plain VT_BSTR, although ActiveConnection takes a BSTR by
    // reference. The by-reference form is covered in the next test.
    Variant connection;
    V_VT(&connection) = VT_BSTR;
    V_BSTR(&connection) = SysAllocString(database_.ConnectionString().c_str());
    EXPECT_EQ(test::InvokeByName(database.Get(), L"ActiveConnection", {connection}, nullptr), S_OK);
}

// A script passes a variable as VT_BYREF|VT_VARIANT: the member gets a value of its declared
// type, and the variable is left exactly as it was. Null and values that do not convert are
// refused with the argument's position (DISPPARAMS order: last argument first).
TEST_F(Boundary, ScriptVariablesReachByReferenceParametersUnchanged) {
    auto registration = Create<_clsFPRegistration>(CLSID_clsFPRegistration);
    ASSERT_TRUE(registration);
    struct Case {
        const char* name;
        // Setters rather than ready values: each case fills two fresh variants, which then own
        // their strings and release them at the end of the pass.
        std::function<void(VARIANT*)> id, finger;
        HRESULT expected;
        UINT badArgument;  // when refused
    };
    // The lambda keeps just the pointer, which is sound for the string literals passed in; the
    // BSTR is allocated when the case runs.
    auto text = [](const wchar_t* value) {
        return [value](VARIANT* v) {
            V_VT(v) = VT_BSTR;
            V_BSTR(v) = SysAllocString(value);
        };
    };
    // The value starts as VT_I4 and is converted in place, so one helper serves the integer and
    // floating types: number(VT_R8, 3) yields a VT_R8 holding 3.0.
    auto number = [](VARTYPE type, long value) {
        return [type, value](VARIANT* v) {
            V_VT(v) = VT_I4;
            V_I4(v) = value;
            VariantChangeType(v, v, 0, type);
        };
    };
    // Sets the type and no payload, so it suits only VT_EMPTY and VT_NULL, which have none.
    auto of = [](VARTYPE type) { return [type](VARIANT* v) { V_VT(v) = type; }; };
    // The last column is an index into the argument array, which holds the finger first and the ID
    // second. A Null ID is therefore reported at 1 and a bad finger at 0. For refused cases the
    // index tells which of the two was rejected, which the HRESULT alone does not.
    const Case cases[] = {
        {"text and Long", text(L"var-1"), number(VT_I4, Fn_LeftIndex), S_OK, 0},
        {"text and Integer", text(L"var-2"), number(VT_I2, Fn_LeftRing), S_OK, 0},
        {"text and Double", text(L"var-3"), number(VT_R8, Fn_LeftMiddle), S_OK, 0},
        {"number as ID, text as finger", number(VT_I4, 42), text(L"3"), S_OK, 0},
        {"Empty ID", of(VT_EMPTY), number(VT_I4, Fn_LeftThumb), S_OK, 0},
        {"Null ID", of(VT_NULL), number(VT_I4, Fn_LeftIndex), DISP_E_TYPEMISMATCH, 1},
        {"Null finger", text(L"var-4"), of(VT_NULL), DISP_E_TYPEMISMATCH, 0},
        {"a word as finger", text(L"var-5"), text(L"thumb"), DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant id, finger, idBefore, fingerBefore;
        c.id(&id);
        c.finger(&finger);
        // VariantCopy duplicates a BSTR, so the copy still holds the old text even if the member
        // were to write into the caller's string in place.
        VariantCopy(&idBefore, &id);
        VariantCopy(&fingerBefore, &finger);
        const long starts = world_.StartCount();
        // 99 is no possible index for two arguments, so a refusal that forgets to report the
        // position fails the check below instead of matching by chance.
        UINT badArgument = 99;
        HRESULT hr = test::InvokeByName(registration.Get(), L"FPRegistration", {RefTo(&finger), RefTo(&id)}, nullptr,
                                        &badArgument);
        EXPECT_EQ(hr, c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(badArgument, c.badArgument);
        }
        // An accepted call starts the reader exactly once. A refused one must not start it at all,
        // which shows that both arguments are converted before the member runs.
        EXPECT_EQ(world_.StartCount(), starts + (SUCCEEDED(c.expected) ? 1 : 0));
        // The type is compared on its own because VarCmp converts between numeric types: a VT_R8
        // of 3.0 that had become a VT_I4 of 3 would still compare as equal.
        EXPECT_EQ(V_VT(&id), V_VT(&idBefore));
        // VarCmp answers VARCMP_NULL as soon as one operand is Null, even if both are, so an
        // untouched Null variable has to be expected under that result.
        EXPECT_EQ(VarCmp(&id, &idBefore, LOCALE_USER_DEFAULT, 0), V_VT(&id) == VT_NULL ? VARCMP_NULL : VARCMP_EQ);
        EXPECT_EQ(V_VT(&finger), V_VT(&fingerBefore));
        EXPECT_EQ(VarCmp(&finger, &fingerBefore, LOCALE_USER_DEFAULT, 0),
                  V_VT(&finger) == VT_NULL ? VARCMP_NULL : VARCMP_EQ);
    }

    // VBA's named arguments, FPRegistration FingerNr:=finger, ID:=id: taken at their parameters.
    {
        Variant id, finger;
        V_VT(&id) = VT_BSTR;
        V_BSTR(&id) = SysAllocString(L"named");
        // Integer instead of Long, so the named path has to convert as well, and a write-back of
        // the converted value would show as a changed type below.
        V_VT(&finger) = VT_I2;
        V_I2(&finger) = Fn_RightRing;
        ComPtr<IDispatch> dispatch;
        ASSERT_EQ(registration.As(&dispatch), S_OK);
        struct Named {
            const char* name;
            std::vector<DISPID> parameters;  // of the arguments finger, id
            HRESULT expected;
        };
        // Entry i names the parameter that argument i belongs to, counted from 0: ID is 0 and
        // FingerNr is 1. With {1, 0} the finger goes to parameter 1 and the ID to 0. With {0, 0}
        // both claim the ID and the finger gets nothing; in {1, 5} the 5 lies past the last
        // parameter.
        const Named calls[] = {
            {"both named", {1, 0}, S_OK},
            {"a parameter named twice", {0, 0}, DISP_E_PARAMNOTFOUND},
            {"no such parameter", {1, 5}, DISP_E_PARAMNOTFOUND},
        };
        for (const Named& c : calls) {
            SCOPED_TRACE(c.name);
            VARIANTARG arguments[] = {RefTo(&finger), RefTo(&id)};
            DISPID names[] = {c.parameters[0], c.parameters[1]};
            // Both counts are 2: two arguments, both of them named. The names array runs parallel
            // to the arguments array.
            DISPPARAMS params{arguments, names, 2, 2};
            const long starts = world_.StartCount();
            UINT badArgument = 99;
            EXPECT_EQ(dispatch->Invoke(0x60030003, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                                       &badArgument),
                      c.expected);
            EXPECT_EQ(world_.StartCount(), starts + (SUCCEEDED(c.expected) ? 1 : 0));
            EXPECT_EQ(V_VT(&finger), VT_I2);
            EXPECT_EQ(V_I2(&finger), Fn_RightRing);
        }
        // One argument where two must be given.
        VARIANTARG only = RefTo(&id);
        // One positional argument and no names. Both parameters are required, so the count is
        // refused.
        DISPPARAMS params{&only, nullptr, 1, 0};
        EXPECT_EQ(dispatch->Invoke(0x60030003, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
                  DISP_E_BADPARAMCOUNT);
    }

    // The other two by-reference parameters take a variable the same way.
    auto database = Create<_clsFPDatabase>(CLSID_clsFPDatabase);
    auto verification = Create<_clsFPVerification>(CLSID_clsFPVerification);
    Variant connection, filter, status;
    V_VT(&connection) = VT_BSTR;
    V_BSTR(&connection) = SysAllocString(database_.ConnectionString().c_str());
    // Fatal, because the filter calls that follow are not worth running without a connection. Here
    // a result is asked for, and the enumeration value comes back as VT_I4, the type that
    // late-bound clients see.
    ASSERT_EQ(test::InvokeByName(database.Get(), L"ActiveConnection", {RefTo(&connection)}, &status), S_OK);
    EXPECT_EQ(V_VT(&status), VT_I4);
    EXPECT_EQ(V_I4(&status), sc_Success);
    V_VT(&filter) = VT_EMPTY;
    EXPECT_EQ(test::InvokeByName(verification.Get(), L"FPVerificationFilter", {RefTo(&filter)}, nullptr), S_OK);
    // Changing the type alone is enough, since the variable was Empty and owns nothing that would
    // leak. Empty is accepted as a filter while Null is refused, the same distinction as for the
    // ID above.
    V_VT(&filter) = VT_NULL;
    UINT badArgument = 99;
    EXPECT_EQ(test::InvokeByName(verification.Get(), L"FPVerificationFilter", {RefTo(&filter)}, nullptr, &badArgument),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(badArgument, 0u);
}

// ---- error texts -----------------------------------------------------------------------------

// An error object that an earlier, unrelated failure left on the thread.
void LeaveStaleError() {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(L"an earlier failure"));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.As(&info), S_OK);
    // SetErrorInfo takes its own reference, so the object stays on the thread after the local
    // pointers are gone. The tests look for the word "earlier" from its description, so that word
    // must not occur in the texts they expect.
    SetErrorInfo(0, info.Get());
}

// Called from inside a fake's failing method. It replaces whatever error object the thread had,
// including the stale one the test left there.
void SetOwnError(const wchar_t* text) {
    ComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(&create);
    create->SetDescription(const_cast<LPOLESTR>(text));
    ComPtr<IErrorInfo> info;
    create.As(&info);
    SetErrorInfo(0, info.Get());
}

// Serves one made object for a class identifier, in this process, for as long as it lives.
class FakeClass final : public IClassFactory {
public:
    FakeClass(const CLSID& clsid, std::function<IUnknown*()> make) : make_(std::move(make)) {
        // A class object registered in the process is found before the one in the registry, so the
        // library's own CoCreateInstance call receives the fake. REGCLS_MULTIPLEUSE keeps the
        // registration in force for repeated creations.
        EXPECT_EQ(CoRegisterClassObject(clsid, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
    }
    ~FakeClass() { CoRevokeClassObject(cookie_); }
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return vantor::QueryInterfaces<IClassFactory>(this, riid, object);
    }
    // Constant counts: the object is a local of the test and its scope alone decides its lifetime,
    // so Release must never delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** object) override {
        ComPtr<IUnknown> made;
        // Attach adopts the reference the new object was born with. QueryInterface raises the
        // count from 1 to 2 and `made` drops it to 1 on return, which leaves the caller as sole
        // owner. If the interface is refused, the count falls to 0 and the object is deleted.
        made.Attach(make_());
        return made->QueryInterface(riid, object);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    std::function<IUnknown*()> make_;
    DWORD cookie_ = 0;
};

// Reference counting of a fake platform object, made with one reference.
template <class Base>
class Counted : public Base {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is copied first, because `references_` no longer exists once the object has
        // deleted itself.
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Virtual, so that the `delete this` in this base also runs the derived class's destructor.
    virtual ~Counted() = default;

private:
    ULONG references_ = 1;
};

// How a fake platform object fails.
struct Failing {
    bool claimsErrorInfo;  // answers ISupportErrorInfo with S_OK for the interface called
    bool setsErrorInfo;    // leaves a text of its own on the thread
};

// An ADO connection whose CursorLocation fails.
class FakeConnection final : public Counted<adoodbc::ConnectionStubs>, public ISupportErrorInfo {
public:
    explicit FakeConnection(Failing failing) : failing_(failing) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        *object = nullptr;
        // The class has two interface bases, each with its own IUnknown part. IID_IUnknown is
        // answered through the _ADOConnection base on each request, because COM requires one
        // identity pointer per object.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IADOConnection))
            *object = static_cast<_ADOConnection*>(this);
        else if (IsEqualIID(riid, IID_ISupportErrorInfo))
            *object = static_cast<ISupportErrorInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // These two forwards override the methods of both bases, so references taken through
    // ISupportErrorInfo and through the connection share one counter.
    STDMETHODIMP_(ULONG) AddRef() override { return Counted::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return Counted::Release(); }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
        // S_OK is given for the connection interface alone. A caller that asks about another
        // interface gets S_FALSE even when the fake claims support.
        return failing_.claimsErrorInfo && IsEqualIID(riid, IID_IADOConnection) ? S_OK : S_FALSE;
    }
    // The call fails in each configuration. What varies is whether a text is left first,
    // independently of what InterfaceSupportsErrorInfo claims, so the two can contradict each
    // other.
    STDMETHODIMP put_CursorLocation(CursorLocationEnum) override {
        if (failing_.setsErrorInfo) {
            SetOwnError(L"the connection's own text");
        }
        return E_FAIL;
    }

private:
    Failing failing_;
};

// A reader collection whose ReaderCount fails, with or without an EXCEPINFO text.
class FakeReaders final : public Counted<IDispatch> {
public:
    explicit FakeReaders(bool describes) : describes_(describes) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return vantor::QueryInterfaces<IDispatch>(this, riid, object);
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Resolves whatever name is asked for to the same number, so the lookup succeeds and the
    // failure comes from Invoke, the step under test.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
        *ids = 1;
        return S_OK;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO* exception, UINT*) override {
        // The two ways a late-bound call can fail: a bare HRESULT, or DISP_E_EXCEPTION with the
        // real code in `scode`. The test expects E_FAIL from both, so the caller has to unwrap the
        // second. The strings pass to the caller, who frees them.
        if (!describes_) return E_FAIL;
        exception->scode = E_FAIL;
        exception->bstrSource = SysAllocString(L"Readers");
        exception->bstrDescription = SysAllocString(L"the reader's own text");
        return DISP_E_EXCEPTION;
    }

private:
    bool describes_;
};

std::wstring ErrorText() { return test::ErrorDescription(); }

// A vtable call's text counts only when the callee says it sets error information for the
// interface called; an earlier failure's text never does.
TEST_F(Boundary, AFailedAdoCallIsDescribedByItsOwnErrorInformationOnly) {
    struct Case {
        const char* name;
        Failing failing;
        bool ownText;
    };
    // The last two rows are the subtle ones. A fake that claims support but sets nothing leaves
    // the stale text as the one on the thread, so a claim alone does not make that text current. A
    // fake that sets a text without claiming support has to be ignored, although its text is
    // fresh.
    const Case cases[] = {
        {"no error information", {false, false}, false},
        {"claims and sets", {true, true}, true},
        {"claims but sets none", {true, false}, false},
        {"sets but does not claim", {false, true}, false},
    };
    auto database = Create<_clsFPDatabase>(CLSID_clsFPDatabase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each pass with that row's configuration; its destructor withdraws the
        // registration before the next pass makes another.
        FakeClass fake(CLSID_CADOConnection,
                       [&] { return static_cast<_ADOConnection*>(new FakeConnection(c.failing)); });
        LeaveStaleError();
        // A connection string that works, so the E_FAIL below can come only from the fake.
        Bstr connection(database_.ConnectionString().c_str());
        BSTR argument = connection.Get();
        StatusConnection status;
        EXPECT_EQ(database->ActiveConnection(&argument, &status), E_FAIL);
        const std::wstring text = ErrorText();
        // rfind with position 0 tries the start of the text and nowhere else, which makes this a
        // prefix test. What follows the prefix may vary, and the next two checks look at it.
        EXPECT_EQ(text.rfind(L"Connection.CursorLocation failed (0x80004005)", 0), 0u) << Narrow(text);
        EXPECT_EQ(text.find(L"earlier"), std::wstring::npos) << Narrow(text);
        EXPECT_EQ(text.find(L"own text") != std::wstring::npos, c.ownText) << Narrow(text);
    }
}

// A late-bound call's text comes from its EXCEPINFO, and only from there.
TEST_F(Boundary, AFailedReaderCallIsDescribedByItsExcepinfoOnly) {
    auto image = Create<_clsFPImage>(CLSID_clsFPImage);
    ASSERT_TRUE(image);
    for (bool describes : {true, false}) {
        SCOPED_TRACE(describes ? "with EXCEPINFO" : "without");
        // The lambda holds `describes` by reference, which is sound because the fake is gone
        // before the loop variable is.
        FakeClass fake(vantor::reader::CLSID_ReaderCollection,
                       [&] { return static_cast<IDispatch*>(new FakeReaders(describes)); });
        LeaveStaleError();
        EXPECT_EQ(image->GetFPImage(), E_FAIL);
        const std::wstring text = ErrorText();
        EXPECT_EQ(text.rfind(L"Reading ReaderCount failed (0x80004005)", 0), 0u) << Narrow(text);
        EXPECT_EQ(text.find(L"earlier"), std::wstring::npos) << Narrow(text);
        EXPECT_EQ(text.find(L"the reader's own text") != std::wstring::npos, describes) << Narrow(text);
    }
}

// Through IDispatch the member's own failure reaches the EXCEPINFO; a stale object does not.
TEST_F(Boundary, ALateBoundFailureCarriesTheMembersOwnText) {
    // This fake gives no description, so the text found in the EXCEPINFO must have been composed
    // by the library.
    FakeClass fake(vantor::reader::CLSID_ReaderCollection,
                   [] { return static_cast<IDispatch*>(new FakeReaders(false)); });
    auto image = Create<_clsFPImage>(CLSID_clsFPImage);
    LeaveStaleError();
    vantor::ExceptionInfo exception;
    // Invoke reports the general DISP_E_EXCEPTION and the member's own failure code moves into
    // `scode`, checked next.
    EXPECT_EQ(test::InvokeByName(image.Get(), L"GetFPImage", {}, nullptr, nullptr, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_FAIL);
    // Fatal, because building a std::wstring from a null pointer is undefined.
    ASSERT_NE(exception.bstrDescription, nullptr);
    const std::wstring text = exception.bstrDescription;
    EXPECT_EQ(text.rfind(L"Reading ReaderCount failed", 0), 0u) << Narrow(text);
    EXPECT_EQ(std::wstring(exception.bstrSource), L"VantorSDK");
}

// A failure that a handler or a member continuing past failures handles is nobody's to read: it
// leaves no text behind (a handler's goes back to the reader SDK).
TEST_F(Boundary, AHandledFailureLeavesNoErrorTextOnTheThread) {
    test::Identifier identifier;
    ASSERT_TRUE(identifier.object);
    identifier.Filter(L"ID = 'unclosed");  // the data-access layer rejects it at the sample
    // Clears what setting up the object may have left, so that a text found afterwards could only
    // stem from the identification.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(identifier.Identify(L"someone", Fn_LeftIndex).status, v_NotFound);
    EXPECT_EQ(ErrorText(), L"");

    // The existence check cannot run on a connection that is not open: r_RegFailed, no text.
    test::Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    // Fails after the enrollment object has been created, so it is the running enrollment, not its
    // creation, that meets a thread without an open connection.
    EXPECT_TRUE(FAILED(test::Connect(L"Driver={No Such Driver}")));
    Bstr id(L"someone");
    BSTR argument = id.Get();
    FingerNumber finger = Fn_LeftIndex;
    // The call itself succeeds; the failure is delivered as a status event, which is why no error
    // text may accompany it.
    EXPECT_EQ(enroller.object->FPRegistration(&argument, &finger), S_OK);
    EXPECT_EQ(enroller.Statuses().back(), r_RegFailed);
    EXPECT_EQ(ErrorText(), L"");
}

// ---- the enrollment's ID ---------------------------------------------------------------------

// Fails the n-th allocation of at least `size` bytes of the task allocator, which BSTRs come from.
class FailingAllocator final : public IMallocSpy {
public:
    explicit FailingAllocator(SIZE_T size) : size_(size) {}
    void Arm(int n) {
        countdown_ = n;
        // Reset here and not in Disarm, so that the loop can still read after disarming whether
        // the armed allocation was ever reached.
        failed = false;
    }
    void Disarm() { countdown_ = 0; }
    bool failed = false;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return vantor::QueryInterfaces<IMallocSpy>(this, riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T request) override {
        if (countdown_ > 0 && request >= size_ && --countdown_ == 0) {
            failed = true;
            return 0;  // the allocation fails
        }
        return request;
    }
    STDMETHODIMP_(void*) PostAlloc(void* actual) override { return actual; }
    STDMETHODIMP_(void*) PreFree(void* request, BOOL) override { return request; }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void* request, SIZE_T size, void** actual, BOOL) override {
        *actual = request;
        return size;
    }
    STDMETHODIMP_(void*) PostRealloc(void* actual, BOOL) override { return actual; }
    STDMETHODIMP_(void*) PreGetSize(void* request, BOOL) override { return request; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    STDMETHODIMP_(void*) PreDidAlloc(void* request, BOOL) override { return request; }
    STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

private:
    SIZE_T size_;
    int countdown_ = 0;
};

// Every large string allocation of an enrollment's start fails in turn, the copy of the ID among
// them: either nothing is captured (r_RegFailed), or the capture stores under the new ID, never
// under the previous enrollment's.
TEST_F(Boundary, AnIdThatCannotBeCopiedEndsInRegFailedWithNothingCaptured) {
    test::Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    // Leaves an earlier ID behind in the object. If a failed copy kept it, the next capture would
    // be stored as "first person" with the right thumb, a row that the check below rejects.
    ASSERT_EQ(enroller.Enroll(L"first person", Fn_LeftIndex), r_OK);

    const std::wstring longId(50000, L'x');  // its copies are the only allocations this large
    // The threshold is 50000 * 2 = 100000 bytes. An ID with its number appended is a little
    // longer, 50001 characters or 100002 bytes for n = 7, so its copies still count.
    FailingAllocator allocator(longId.size() * sizeof(wchar_t));
    ASSERT_EQ(CoRegisterMallocSpy(&allocator), S_OK);
    allocator.Arm(1);
    // Tries the spy on a plain string first. A null result shows that it reaches BSTR allocations;
    // otherwise the loop would prove nothing and the test is skipped.
    BSTR probe = SysAllocStringLen(longId.data(), static_cast<UINT>(longId.size()));
    allocator.Disarm();
    SysFreeString(probe);
    if (probe) {
        // Needed before leaving, because the spy is a local object that COM would otherwise go on
        // calling.
        CoRevokeMallocSpy();
        GTEST_SKIP() << "the task allocator's spy cannot fail a string allocation here";
    }

    int refused = 0;
    // Pass n fails the n-th large allocation. If a start makes two, passes 1 and 2 each lose one,
    // pass 3 meets no failure and ends the loop. The limit of 64 merely keeps it finite.
    for (int n = 1; n < 64; ++n) {
        SCOPED_TRACE(n);
        // Built before Arm, so the test's own allocation is not the one that fails. The appended
        // number gives each pass a different ID, so rows stored by earlier passes cannot be
        // mistaken for this one's.
        Bstr id(longId + std::to_wstring(n));
        BSTR argument = id.Get();
        FingerNumber finger = Fn_RightThumb;
        const long starts = world_.StartCount();
        const size_t statuses = enroller.Statuses().size();
        allocator.Arm(n);
        EXPECT_EQ(enroller.object->FPRegistration(&argument, &finger), S_OK);
        // Disarmed at once, so a countdown that was not used up cannot strike the capture, the
        // database reads or the next ID.
        allocator.Disarm();
        // No new start means the enrollment was refused. Exactly one status must then have been
        // added, since a second would mean that it went on after the failure.
        if (world_.StartCount() == starts) {
            ASSERT_EQ(enroller.Statuses().size(), statuses + 1);
            EXPECT_EQ(enroller.Statuses().back(), r_RegFailed);
            ++refused;
        } else {
            for (int i = 0; i < 4; ++i) world_.Present(L"first person", Fn_RightThumb);
            // Status events arrive while messages are pumped, so the test has to wait for a new
            // one rather than read the list straight away.
            ASSERT_TRUE(test::PumpUntil([&] { return enroller.Statuses().size() > statuses; }));
            EXPECT_EQ(enroller.Statuses().back(), r_OK);
            bool stored = false;
            for (const test::Row& row : database_.Rows()) {
                // The first person's row must still have the left index finger. A row with another
                // ID must be longer than the 50000 characters, which also catches an ID stored
                // without its number.
                EXPECT_TRUE(row.id == L"first person" ? row.finger == Fn_LeftIndex : row.id.size() > longId.size());
                stored |= row.id == id.Text();
            }
            EXPECT_TRUE(stored);
        }
        // Checked after both outcomes, so the pass without a failure is still verified in full
        // before the loop ends.
        if (!allocator.failed) break;  // no allocation left to fail
    }
    CoRevokeMallocSpy();
    // Guards against an empty success: had no allocation failure led to a refusal, the rule about
    // failed copies would not have been exercised.
    EXPECT_GT(refused, 0);
}

}  // namespace
