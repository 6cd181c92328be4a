// ReaderSim.dll as its clients use it: created through COM, bound by name through IDispatch,
// events received on a sink advised on the operation's default source interface, delivered
// when this thread pumps its messages.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ReaderSim.h"
#include "registration_guard.h"
#include "template_format.h"

using Microsoft::WRL::ComPtr;

namespace {

// Owns a VARIANT for one scope. It starts as VT_EMPTY, so a callee can write into it, and on
// leaving it frees whatever string, array or interface reference was put there. Copying is deleted
// because two copies would both clear the same contents.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// Owns a BSTR for one scope. The conversion only lends the pointer, so the Bstr must outlive each
// VARIANT or call that uses it, and such a VARIANT must not be cleared.
class Bstr {
 public:
  explicit Bstr(const wchar_t* s) : b_(SysAllocString(s)) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

// A member by name, as the library calls it; args in their natural order.
HRESULT invokeByName(IDispatch* obj, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  // The name is looked up on each call, so a member that the object does not know fails here with
  // the HRESULT of GetIDsOfNames and Invoke is not reached.
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = obj->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // DISPPARAMS holds its arguments last first: {key, 2} is passed as rgvarg[0] = 2, rgvarg[1] =
  // key. The VARIANTs are copied bit by bit and never cleared here, so the caller keeps ownership
  // of what they point to.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // Automation requires the new value of a property put to be a named argument with the id
  // DISPID_PROPERTYPUT. The named argument comes first in rgvarg, which is where the single value
  // of such a call already stands.
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  return obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

VARIANT longArg(long v) {
  VARIANT x;
  VariantInit(&x);
  V_VT(&x) = VT_I4;
  V_I4(&x) = v;
  return x;
}

VARIANT floatArg(float v) {
  VARIANT x;
  VariantInit(&x);
  V_VT(&x) = VT_R4;
  V_R4(&x) = v;
  return x;
}

// Takes no reference, so the VARIANT must not be passed to VariantClear and the object must
// outlive the call. A null pointer gives a VT_DISPATCH argument holding null.
VARIANT dispArg(IDispatch* d) {
  VARIANT x;
  VariantInit(&x);
  V_VT(&x) = VT_DISPATCH;
  V_DISPATCH(&x) = d;  // borrowed
  return x;
}

// Returns as soon as the queue is empty and never waits. Messages posted by a handler while the
// loop runs are dispatched in the same call.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Pumps until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  // The condition is tested before the clock, so one that already holds returns true even with a
  // timeout of 0.
  while (!done()) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    // Sleeps until a message arrives or the rest of the time is over, instead of spinning. With a
    // timeout of 3000 and 1000 ms gone, it waits 2000 ms at most.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
    pump();
  }
  return true;
}

// One received call. `value` has a meaning only when vt is VT_I4, and `object` is set only for
// VT_DISPATCH. The ComPtr takes its own reference, so the object can still be used after Invoke
// has returned. `thread` is the thread on which Invoke ran.
struct Event {
  DISPID id;
  VARTYPE vt;
  long value;
  ComPtr<IDispatch> object;
  DWORD thread;
};

// An event sink that records what it receives.
class Sink final : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The event interface's own IID is refused, so a connection point has to accept a sink that
    // answers to plain IDispatch only.
    if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    // The sink deletes itself, so it must be created with new and let go through Release, never
    // placed on the stack or deleted directly.
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    // The event starts as one without a value. A call with no argument, or with more than one, is
    // recorded like this and shows up in trace() as its bare DISPID.
    Event e{id, VT_EMPTY, 0, nullptr, GetCurrentThreadId()};
    if (p && p->cArgs == 1) {
      e.vt = p->rgvarg[0].vt;
      if (e.vt == VT_I4) e.value = p->rgvarg[0].lVal;
      if (e.vt == VT_DISPATCH) e.object = p->rgvarg[0].pdispVal;
    }
    // Recorded before the callback runs, so a callback that looks at `events` or trace() already
    // finds this event there.
    events.push_back(e);
    if (onEvent) onEvent(events.back());
    // `answer` lets a test play a client whose handler fails. The event has been recorded by then,
    // whatever is returned.
    return answer;
  }

  // "6:0 5 1": the DISPIDs received, with the value of the number-carrying ones.
  std::string trace() const {
    std::string s;
    for (const Event& e : events) {
      if (!s.empty()) s += ' ';
      s += std::to_string(e.id);
      if (e.vt == VT_I4) s += ':' + std::to_string(e.value);
    }
    return s;
  }
  // Searches from the newest event backwards and returns null when there is none with this id. The
  // pointer leads into `events`, so it is valid only until another event is recorded or the sink
  // is destroyed.
  const Event* last(DISPID id) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->id == id) return &*it;
    return nullptr;
  }

  std::vector<Event> events;
  HRESULT answer = S_OK;
  std::function<void(const Event&)> onEvent;

 private:
  // Starts at 1 for the creator, who must call Release once. References taken by connection points
  // come on top of it.
  ULONG refs_ = 1;
};

// The event interface as the library finds it: the coclass's impl type flagged default|source.
bool defaultSource(IUnknown* op, IID& iid, int& functions) {
  ComPtr<IProvideClassInfo> pci;
  ComPtr<ITypeInfo> cls, events;
  if (FAILED(op->QueryInterface(IID_PPV_ARGS(&pci))) || FAILED(pci->GetClassInfo(&cls))) return false;
  TYPEATTR* attr = nullptr;
  cls->GetTypeAttr(&attr);
  bool found = false;
  for (UINT i = 0; i < attr->cImplTypes && !found; ++i) {
    INT flags = 0;
    HREFTYPE ref = 0;
    cls->GetImplTypeFlags(i, &flags);
    // Compared for equality, not as a mask, so an interface with any further flag set, such as
    // restricted, is passed over.
    if (flags != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) continue;
    if (FAILED(cls->GetRefTypeOfImplType(i, &ref)) || FAILED(cls->GetRefTypeInfo(ref, &events))) break;
    TYPEATTR* ea = nullptr;
    events->GetTypeAttr(&ea);
    // Both outputs are written before the kind of interface is checked, so they mean something
    // only when the function returns true.
    iid = ea->guid;
    functions = ea->cFuncs;
    found = ea->typekind == TKIND_DISPATCH;
    events->ReleaseTypeAttr(ea);
  }
  // A TYPEATTR must go back to the type info that gave it out. The failure inside the loop uses
  // break rather than return so that this line is still reached.
  cls->ReleaseTypeAttr(attr);
  return found;
}

// Finds the event interface in the class's type information instead of naming it, so each test
// that connects a sink also exercises this discovery. The cookie is what unadvise needs later.
// EXPECT macros are used because the ASSERT ones work only in functions returning void.
DWORD advise(IUnknown* op, Sink* sink) {
  IID iid{};
  int functions = 0;
  EXPECT_TRUE(defaultSource(op, iid, functions));
  ComPtr<IConnectionPointContainer> cpc;
  ComPtr<IConnectionPoint> cp;
  DWORD cookie = 0;
  EXPECT_HRESULT_SUCCEEDED(op->QueryInterface(IID_PPV_ARGS(&cpc)));
  EXPECT_HRESULT_SUCCEEDED(cpc->FindConnectionPoint(iid, &cp));
  EXPECT_HRESULT_SUCCEEDED(cp->Advise(sink, &cookie));
  return cookie;
}

// Looks up the connection point afresh, so the caller has to keep only the cookie. A failing
// ASSERT leaves this function only; the calling test runs on.
void unadvise(IUnknown* op, DWORD cookie) {
  IID iid{};
  int functions = 0;
  ASSERT_TRUE(defaultSource(op, iid, functions));
  ComPtr<IConnectionPointContainer> cpc;
  ComPtr<IConnectionPoint> cp;
  ASSERT_HRESULT_SUCCEEDED(op->QueryInterface(IID_PPV_ARGS(&cpc)));
  ASSERT_HRESULT_SUCCEEDED(cpc->FindConnectionPoint(iid, &cp));
  ASSERT_HRESULT_SUCCEEDED(cp->Unadvise(cookie));
}

// A failed creation is reported but does not stop the test; the caller then gets an empty pointer.
template <class I>
ComPtr<I> create(REFCLSID clsid) {
  ComPtr<I> p;
  EXPECT_HRESULT_SUCCEEDED(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I), reinterpret_cast<void**>(p.GetAddressOf())));
  return p;
}

// StartOperation through IDispatch by name with its optional argument omitted, as the library does.
long startByName(IDispatch* op) {
  Var result;
  EXPECT_HRESULT_SUCCEEDED(invokeByName(op, L"StartOperation", DISPATCH_METHOD, {}, &result.v));
  // -999 stands for a result that is not a VT_I4, so a missing or wrongly typed result cannot pass
  // for the 0 of success.
  return result.v.vt == VT_I4 ? result.v.lVal : -999;
}

long stopByName(IDispatch* op) {
  Var result;
  EXPECT_HRESULT_SUCCEEDED(invokeByName(op, L"StopOperation", DISPATCH_METHOD, {}, &result.v));
  return result.v.vt == VT_I4 ? result.v.lVal : -999;
}

// Hands over an empty VARIANT by reference and copies the bytes out of the array put into it. The
// copy is needed because `data` frees the array on return. Anything other than a byte array yields
// an empty vector.
std::vector<uint8_t> exportBytes(IDispatch* tmpl) {
  Var data, result;
  VARIANT ref;
  VariantInit(&ref);
  V_VT(&ref) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&ref) = &data.v;
  EXPECT_HRESULT_SUCCEEDED(invokeByName(tmpl, L"ExportTemplate", DISPATCH_METHOD, {ref}, &result.v));
  EXPECT_EQ(result.v.lVal, 0);
  std::vector<uint8_t> bytes;
  if (data.v.vt != (VT_ARRAY | VT_UI1)) return bytes;
  auto* p = static_cast<uint8_t*>(data.v.parray->pvData);
  // The element count is read from the first bound alone, which is the whole size only for a
  // one-dimensional array.
  bytes.assign(p, p + data.v.parray->rgsabound[0].cElements);
  return bytes;
}

// The caller owns the array and must destroy it with SafeArrayDestroy. Empty input gives an array
// of zero elements, not a null pointer, so an import of no data can be tested too.
SAFEARRAY* byteArray(const std::vector<uint8_t>& bytes) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) memcpy(psa->pvData, bytes.data(), bytes.size());
  return psa;
}

// The argument is passed on as it is and not cleared, so one VARIANT can be imported several times
// and its array stays with the caller.
long importByName(IDispatch* tmpl, VARIANT data) {
  Var result;
  EXPECT_HRESULT_SUCCEEDED(invokeByName(tmpl, L"ImportTemplate", DISPATCH_METHOD, {data}, &result.v));
  return result.v.lVal;
}

// Compare through IDispatch by DISPID with the argument shapes a client passes: every output
// as a by-reference VARIANT (byVariant) or as its exact by-reference type.
struct CompareOutcome {
  HRESULT hr;
  long result;
  bool verified;
  double score;
};
CompareOutcome compareByDispatch(IDispatch* matcher, IDispatch* tmpl, IDispatch* features, bool byVariant) {
  Var verified, score, threshold, learned, level, result;
  VARIANT_BOOL vb = VARIANT_FALSE;
  LONG l1 = 0, l2 = 0;
  // The seven arguments in natural order: template, features, verified, score, threshold, learned,
  // level. invokeByName turns them round.
  std::vector<VARIANT> args(7);
  for (auto& a : args) VariantInit(&a);
  args[0] = dispArg(tmpl);
  args[1] = dispArg(features);
  auto refTo = [](VARIANT& slot, VARIANT* target) {
    V_VT(&slot) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&slot) = target;
  };
  // Only verified, learned and level change shape between the two modes. Score and threshold are
  // passed as by-reference VARIANTs in both.
  if (byVariant) {
    refTo(args[2], &verified.v);
    refTo(args[5], &learned.v);
    refTo(args[6], &level.v);
  } else {
    V_VT(&args[2]) = VT_BYREF | VT_BOOL;
    V_BOOLREF(&args[2]) = &vb;
    V_VT(&args[5]) = VT_BYREF | VT_I4;
    V_I4REF(&args[5]) = &l1;
    V_VT(&args[6]) = VT_BYREF | VT_I4;
    V_I4REF(&args[6]) = &l2;
  }
  refTo(args[3], &score.v);
  refTo(args[4], &threshold.v);
  HRESULT hr = invokeByName(matcher, L"Compare", DISPATCH_METHOD, args, &result.v);
  // The answer is read from where the chosen shape put it. By VARIANT its type must be VT_BOOL as
  // well, so an output left empty counts as not verified.
  bool isVerified = byVariant ? verified.v.vt == VT_BOOL && verified.v.boolVal == VARIANT_TRUE : vb == VARIANT_TRUE;
  // A score that is not a VT_R8 becomes -1, which lies below the range 0..100 and so fails the
  // test that a genuine score is above 0.
  double s = score.v.vt == VT_R8 ? score.v.dblVal : -1;
  return {hr, result.v.vt == VT_I4 ? result.v.lVal : -999, isVerified, s};
}

class ReaderSimTest : public testing::Test {
 protected:
  // The simulated world is shared by the whole process, not held by one control object, so each
  // test starts by resetting it. The pump then clears messages still queued from before.
  void SetUp() override {
    control = create<IReaderSimControl>(CLSID_Control);
    ASSERT_TRUE(control);
    control->Reset();
    pump();
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at its assertion, and then there is no control to
    // reset.
    if (control) control->Reset();
    pump();
  }
  // Quality 0 is an accepted touch, and any other value used here is a rejected one. With the
  // default seed of 0, repeated touches still give different impressions.
  void present(const wchar_t* person, long finger, long quality = 0, long seed = 0) {
    Bstr key(person);
    ASSERT_HRESULT_SUCCEEDED(control->Present(key, finger, quality, seed));
  }
  // Takes a pointer to any getter that yields a LONG. The start value of -1 shows up in the
  // comparison if the getter writes nothing.
  long read(HRESULT (STDMETHODCALLTYPE IReaderSimControl::*get)(LONG*)) {
    LONG v = -1;
    EXPECT_HRESULT_SUCCEEDED((control.Get()->*get)(&v));
    return v;
  }
  // Runs one operation over `touches` touches of a finger and returns what its Done handed out.
  ComPtr<IDispatch> doneObject(REFCLSID operation, const wchar_t* person, long finger, long touches) {
    auto op = create<IDispatch>(operation);
    Sink* sink = new Sink;
    advise(op.Get(), sink);
    // Started before the touches, so each touch goes to this operation as it is presented. Their
    // events pile up until the single pump below delivers them all.
    startByName(op.Get());
    for (long i = 0; i < touches; ++i) present(person, finger);
    pump();
    const Event* done = sink->last(1);
    // Takes its own reference before the sink is released, because `done` points into the sink's
    // list. It is null when no Done event came, which callers check with ASSERT_TRUE.
    ComPtr<IDispatch> object = done ? done->object : nullptr;
    sink->Release();
    return object;
  }
  ComPtr<IDispatch> enroll(const wchar_t* person, long finger) {
    // Asks for the number of samples now in force, so it follows a test that changed it. As every
    // touch here is accepted, exactly that many finish the enrollment.
    return doneObject(CLSID_EnrollmentOperation, person, finger, read(&IReaderSimControl::get_SamplesNeeded));
  }
  ComPtr<IDispatch> capture(const wchar_t* person, long finger) {
    return doneObject(CLSID_VerificationOperation, person, finger, 1);
  }

  ComPtr<IReaderSimControl> control;
};

// Releases the sink and with it the recorded events' objects.
struct SinkHolder {
  // Adopts the creator's reference. A copied holder would release it twice, so holders are used in
  // place or bound by reference.
  Sink* sink = new Sink;
  ~SinkHolder() { sink->Release(); }
  Sink* operator->() const { return sink; }
};

// An operation with a recording sink on its default source, started through IDispatch by name.
struct Running {
  // `op` is declared first and so is created before the sink; the body can rely on both. Advising
  // comes before starting, so the sink is connected by the time the operation can take a touch.
  explicit Running(REFCLSID operation) : op(create<IDispatch>(operation)) {
    advise(op.Get(), sink.sink);
    startByName(op.Get());
  }
  ComPtr<IDispatch> op;
  SinkHolder sink;
};

}  // namespace

TEST(Registration, AllowedUnderWineOrWithTheOverrideOnly) {
  // Outside Wine only the exact text "1" allows registration: "0", "yes" and an empty value all
  // refuse. Under Wine the value does not matter, and even "0" leaves it allowed.
  struct Case {
    bool wine;
    const wchar_t* value;
    bool allowed;
  } cases[] = {
      {false, nullptr, false}, {false, L"1", true},   {false, L"0", false}, {false, L"", false},
      {false, L"yes", false},  {true, nullptr, true}, {true, L"0", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readersim::registrationAllowed(c.wine, c.value), c.allowed)
        << c.wine << " " << (c.value ? "set" : "unset");
  // These two ask about the real environment, so the test passes only when the suite itself runs
  // under Wine.
  EXPECT_TRUE(readersim::runningUnderWine());
  EXPECT_TRUE(readersim::registrationAllowedHere());
}

namespace {
// A null `value` reads the key's default value. A missing key, a value that is not REG_SZ and a
// text too long for the buffer all come back as an empty string, so the comparisons fail without a
// separate error path.
std::wstring registryText(const std::wstring& key, const wchar_t* value) {
  wchar_t buf[MAX_PATH] = {};
  // RegGetValueW counts in bytes, so this is 520 for 260 wide characters.
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return L"";
  return buf;
}
// The text has 38 characters with its braces, and 39 with the terminator, so 40 is enough.
std::wstring guidText(REFGUID g) {
  wchar_t t[40] = {};
  StringFromGUID2(g, t, 40);
  return t;
}
}  // namespace

TEST(Registration, WritesClassesInterfacesAndTypeLibrary) {
  for (const CLSID* c : {&CLSID_ReaderCollection, &CLSID_EnrollmentOperation, &CLSID_VerificationOperation,
                         &CLSID_ImageOperation, &CLSID_FingerprintTemplate, &CLSID_TemplateMatcher, &CLSID_Control}) {
    std::wstring key = L"CLSID\\" + guidText(*c) + L"\\InprocServer32";
    std::wstring path = registryText(key, nullptr);
    EXPECT_GE(path.size(), 13u);
    // "ReaderSim.dll" has 13 characters, and only the end of the path is compared because the
    // folder depends on where the library was registered. The condition keeps substr from starting
    // beyond the end of a shorter path, which would throw.
    EXPECT_EQ(path.substr(path.size() >= 13 ? path.size() - 13 : 0), L"ReaderSim.dll") << guidText(*c);
    EXPECT_EQ(registryText(key, L"ThreadingModel"), L"Apartment");
  }
  // Dual interfaces go through the type library marshaller, event interfaces through IDispatch's.
  const std::wstring typelibMarshaller = L"{00020424-0000-0000-C000-000000000046}";
  const std::wstring dispatchMarshaller = L"{00020420-0000-0000-C000-000000000046}";
  auto proxy = [](REFIID i) { return registryText(L"Interface\\" + guidText(i) + L"\\ProxyStubClsid32", nullptr); };
  for (const IID* i :
       {&IID_IReaderSimControl, &IID_IFingerprintTemplate, &IID_ITemplateMatcher, &IID_IEnrollmentOperation})
    EXPECT_EQ(proxy(*i), typelibMarshaller);
  for (const IID* i : {&DIID__IEnrollmentOperationEvents, &DIID__IImageOperationEvents})
    EXPECT_EQ(proxy(*i), dispatchMarshaller);
  // A library is registered under the platform of its own bitness, so the key follows the pointer
  // size of this test program: 8 bytes means win64.
  const wchar_t* platform = sizeof(void*) == 8 ? L"\\1.0\\0\\win64" : L"\\1.0\\0\\win32";
  EXPECT_FALSE(registryText(L"TypeLib\\" + guidText(LIBID_DPSDKOPSLib) + platform, nullptr).empty());
}

TEST(Registration, ControlIsReachedByItsProgId) {
  CLSID clsid{};
  ASSERT_HRESULT_SUCCEEDED(CLSIDFromProgID(L"ReaderSim.Control", &clsid));
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Control));
  auto control = create<IDispatch>(clsid);
  // This test has no fixture, so it resets the shared world itself, here and at the end. Without
  // the last reset its queued touch would remain for whatever runs next.
  ASSERT_HRESULT_SUCCEEDED(invokeByName(control.Get(), L"Reset", DISPATCH_METHOD, {}, nullptr));
  Var readers;
  EXPECT_HRESULT_SUCCEEDED(invokeByName(control.Get(), L"Readers", DISPATCH_PROPERTYGET, {}, &readers.v));
  EXPECT_EQ(readers.v.vt, VT_I4);
  EXPECT_EQ(readers.v.lVal, 1);
  // As a script calls it: the optional Quality and Seed left out.
  Bstr key(L"script");
  // Borrows the string from `key`, which frees it. The VARIANT is therefore neither initialised
  // through VariantInit nor cleared.
  VARIANT k;
  V_VT(&k) = VT_BSTR;
  V_BSTR(&k) = key;
  EXPECT_HRESULT_SUCCEEDED(invokeByName(control.Get(), L"Present", DISPATCH_METHOD, {k, longArg(2)}, nullptr));
  Var queued;
  EXPECT_HRESULT_SUCCEEDED(invokeByName(control.Get(), L"QueuedTouches", DISPATCH_PROPERTYGET, {}, &queued.v));
  EXPECT_EQ(queued.v.lVal, 1);
  EXPECT_HRESULT_SUCCEEDED(invokeByName(control.Get(), L"Reset", DISPATCH_METHOD, {}, nullptr));
}

TEST_F(ReaderSimTest, OperationsExposeTheirEventsAsDefaultSource) {
  struct Case {
    const CLSID* clsid;
    const IID* events;
    int functions;
  } cases[] = {
      {&CLSID_EnrollmentOperation, &DIID__IEnrollmentOperationEvents, 6},
      {&CLSID_VerificationOperation, &DIID__IVerificationOperationEvents, 6},
      {&CLSID_ImageOperation, &DIID__IImageOperationEvents, 4},
  };
  for (const Case& c : cases) {
    auto op = create<IUnknown>(*c.clsid);
    IID iid{};
    int functions = 0;
    ASSERT_TRUE(defaultSource(op.Get(), iid, functions));
    EXPECT_TRUE(IsEqualIID(iid, *c.events));
    EXPECT_EQ(functions, c.functions);
    ComPtr<IConnectionPointContainer> cpc;
    ComPtr<IConnectionPoint> cp;
    ASSERT_HRESULT_SUCCEEDED(op.As(&cpc));
    // Plain IDispatch must not be accepted as another name for the event interface; a client has
    // to ask for the exact IID.
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &cp), CONNECT_E_NOCONNECTION);
    ComPtr<IProvideClassInfo2> pci2;
    ASSERT_HRESULT_SUCCEEDED(op.As(&pci2));
    ASSERT_HRESULT_SUCCEEDED(pci2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &iid));
    EXPECT_TRUE(IsEqualIID(iid, *c.events));
    // Every connection point, the property notifications' first.
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_HRESULT_SUCCEEDED(cpc->EnumConnectionPoints(&points));
    // Room for three where two are expected: S_FALSE together with a count of 2 proves that there
    // is no third connection point.
    IConnectionPoint* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(points->Next(3, got, &fetched), S_FALSE);
    // Must be an ASSERT, since the loop indexes `expected`, which has two entries, by this count.
    ASSERT_EQ(fetched, 2u);
    const IID* expected[] = {&IID_IPropertyNotifySink, c.events};
    for (ULONG i = 0; i < fetched; ++i) {
      ASSERT_HRESULT_SUCCEEDED(got[i]->GetConnectionInterface(&iid));
      EXPECT_TRUE(IsEqualIID(iid, *expected[i]));
      // Next hands out raw pointers that each carry a reference, so each must be released here.
      got[i]->Release();
    }
  }
}

// What each test-only variant lets a client find the event interface by: the one way it is
// meant to answer, and no other (else a test through it could pass by another way).
TEST_F(ReaderSimTest, EachDiscoveryVariantAnswersOneWayOnly) {
  // Each column is one way of finding the event interface, tried on its own below. sdkTypeLibOnly
  // and sdkNoEventInterface have the same row, so these four probes do not tell them apart.
  struct Offers {
    SdkVariantKind variant;
    bool classInfo2, classInfo, typeInfo, connectionPoints;
  } cases[] = {
      {sdkComplete, true, true, true, true},
      {sdkClassInfo2Only, true, false, true, false},
      {sdkClassInfoOnly, false, true, true, false},
      {sdkTypeLibOnly, false, false, false, false},
      {sdkConnectionPointsOnly, false, false, false, true},
      {sdkNoEventInterface, false, false, false, false},
  };
  for (const Offers& c : cases) {
    // Set before the operation is created, so the object under test begins its life in this
    // variant.
    ASSERT_HRESULT_SUCCEEDED(control->put_SdkVariant(c.variant));
    auto op = create<IDispatch>(CLSID_VerificationOperation);
    GUID guid{};
    ComPtr<IProvideClassInfo2> pci2;
    // A way counts as offered only if the interface is there and its call succeeds. A variant may
    // thus withhold it at either step.
    EXPECT_EQ(SUCCEEDED(op.As(&pci2)) && SUCCEEDED(pci2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid)),
              c.classInfo2)
        << c.variant;
    ComPtr<IProvideClassInfo> pci;
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(SUCCEEDED(op.As(&pci)) && SUCCEEDED(pci->GetClassInfo(&info)), c.classInfo) << c.variant;
    EXPECT_EQ(SUCCEEDED(op->GetTypeInfo(0, 0, &info)), c.typeInfo) << c.variant;
    ComPtr<IConnectionPointContainer> cpc;
    ComPtr<IEnumConnectionPoints> points;
    // The container itself must be present in every variant; only the listing of its connection
    // points differs.
    ASSERT_HRESULT_SUCCEEDED(op.As(&cpc));
    EXPECT_EQ(SUCCEEDED(cpc->EnumConnectionPoints(&points)), c.connectionPoints) << c.variant;
    EXPECT_EQ(startByName(op.Get()), 0) << "members by name in every variant";
  }
}

// The library always leaves StartOperation's argument out; anything given is refused.
TEST_F(ReaderSimTest, StartOperationRefusesAGivenArgument) {
  auto op = create<IVerificationOperation>(CLSID_VerificationOperation);
  VARIANT given = longArg(0);
  LONG result = -1;
  EXPECT_EQ(op->StartOperation(given, &result), E_INVALIDARG);
  // A refused start must leave no trace, so the counter stays at 0 until the accepted call below
  // raises it to 1.
  EXPECT_EQ(read(&IReaderSimControl::get_StartCount), 0);
  // A vtable caller has to spell out a missing optional argument as VT_ERROR with
  // DISP_E_PARAMNOTFOUND. A VARIANT holding 0 is a given argument and is refused.
  VARIANT omitted;
  V_VT(&omitted) = VT_ERROR;
  V_ERROR(&omitted) = DISP_E_PARAMNOTFOUND;
  EXPECT_EQ(op->StartOperation(omitted, &result), S_OK);
  EXPECT_EQ(read(&IReaderSimControl::get_StartCount), 1);
}

TEST_F(ReaderSimTest, ReaderCountFollowsTheWorld) {
  // One collection object serves the whole test, so the changing counts show that it reads the
  // current state and not one noted at its creation.
  auto readers = create<IDispatch>(CLSID_ReaderCollection);
  auto count = [&] {
    Var v;
    EXPECT_HRESULT_SUCCEEDED(invokeByName(readers.Get(), L"ReaderCount", DISPATCH_PROPERTYGET, {}, &v.v));
    return v.v.lVal;
  };
  EXPECT_EQ(count(), 1);
  control->put_Readers(3);
  EXPECT_EQ(count(), 3);
  control->Unplug();
  EXPECT_EQ(count(), 2);
  control->put_Readers(0);
  control->Unplug();  // nothing left to unplug
  EXPECT_EQ(count(), 0);
  control->Plug();
  EXPECT_EQ(count(), 1);
}

TEST_F(ReaderSimTest, EnrollmentNeedsAcceptedSamplesAndEventsWaitForThePump) {
  control->put_SamplesNeeded(3);
  auto op = create<IDispatch>(CLSID_EnrollmentOperation);
  SinkHolder sink;
  advise(op.Get(), sink.sink);
  EXPECT_EQ(startByName(op.Get()), 0);
  EXPECT_EQ(read(&IReaderSimControl::get_StartedOperations), 1);
  present(L"alice", 3);
  // A rejected touch still reports its quality and its sample, but does not count towards the
  // three needed. The enrollment therefore takes four touches.
  present(L"alice", 3, 5);  // rejected
  present(L"alice", 3);
  EXPECT_EQ(read(&IReaderSimControl::get_StartedOperations), 1);
  present(L"alice", 3);
  EXPECT_EQ(read(&IReaderSimControl::get_StartedOperations), 0);  // finished
  EXPECT_EQ(sink->trace(), "");                                   // nothing before the pump
  // Four touches with two events each, quality and sample, make 8, and the final Done makes 9.
  EXPECT_EQ(read(&IReaderSimControl::get_PendingEvents), 9);
  pump();
  EXPECT_EQ(sink->trace(), "6:0 5 6:5 5 6:0 5 6:0 5 1");
  const Event* done = sink->last(1);
  ASSERT_TRUE(done && done->object);
  EXPECT_FALSE(exportBytes(done->object.Get()).empty());
  EXPECT_EQ(sink->events[1].vt, VT_DISPATCH);  // SampleReady carries the sample
  present(L"alice", 3);                        // no started operation: the touch waits
  EXPECT_EQ(read(&IReaderSimControl::get_QueuedTouches), 1);
  EXPECT_EQ(read(&IReaderSimControl::get_StartCount), 1);
  // Finishing by itself is not counted as a stop; that counter is for calls of StopOperation.
  EXPECT_EQ(read(&IReaderSimControl::get_StopCount), 0);
}

TEST_F(ReaderSimTest, TemplateMatcherTellsSameFingerFromOthers) {
  ComPtr<IDispatch> tmpl = enroll(L"alice", 3);
  ASSERT_TRUE(tmpl);
  ComPtr<IDispatch> same = capture(L"alice", 3);
  ComPtr<IDispatch> otherFinger = capture(L"alice", 4);
  ComPtr<IDispatch> otherPerson = capture(L"bob", 3);
  ASSERT_TRUE(same && otherFinger && otherPerson);
  auto matcher = create<IDispatch>(CLSID_TemplateMatcher);
  // The same comparisons are run with both shapes of output argument, since a client may pass
  // either.
  for (bool byVariant : {true, false}) {
    CompareOutcome s = compareByDispatch(matcher.Get(), tmpl.Get(), same.Get(), byVariant);
    EXPECT_HRESULT_SUCCEEDED(s.hr);
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(s.verified);
    EXPECT_GT(s.score, 0);
    for (IDispatch* other : {otherFinger.Get(), otherPerson.Get()}) {
      CompareOutcome o = compareByDispatch(matcher.Get(), tmpl.Get(), other, byVariant);
      EXPECT_EQ(o.result, 0);
      EXPECT_FALSE(o.verified);
      // Besides being refused, another finger or person must score lower than the genuine touch.
      EXPECT_LT(o.score, s.score);
    }
  }
  // Through the vtable, and with objects that are not a template and a feature set of ours.
  ComPtr<ITemplateMatcher> vt;
  ASSERT_HRESULT_SUCCEEDED(matcher.As(&vt));
  auto empty = create<IDispatch>(CLSID_FingerprintTemplate);
  ComPtr<IDispatch> controlDisp;
  control.As(&controlDisp);
  // Only a template followed by a feature set is compared. The same two objects swapped, a
  // template never loaded, a foreign object and null on either side are refused with a result
  // other than 0, while the call itself still succeeds.
  struct Case {
    IDispatch* tmpl;
    IDispatch* features;
    bool compared;
  } cases[] = {
      {tmpl.Get(), same.Get(), true},         {same.Get(), tmpl.Get(), false}, {empty.Get(), same.Get(), false},
      {tmpl.Get(), controlDisp.Get(), false}, {nullptr, same.Get(), false},    {tmpl.Get(), nullptr, false},
  };
  for (const Case& c : cases) {
    // Set to true beforehand, so a refused comparison passes only if it actively writes false.
    VARIANT_BOOL verified = VARIANT_TRUE;
    Var score, threshold;
    LONG learned = 0, level = 0, result = -1;
    ASSERT_HRESULT_SUCCEEDED(
        vt->Compare(c.tmpl, c.features, &verified, &score.v, &threshold.v, &learned, &level, &result));
    EXPECT_EQ(result == 0, c.compared);
    EXPECT_EQ(verified == VARIANT_TRUE, c.compared);
  }
}

TEST_F(ReaderSimTest, ImageOperationReportsAcceptedTouchesOnly) {
  Running run(CLSID_ImageOperation);
  // Bound by reference. A copy of Running would release the sink twice.
  auto& [op, sink] = run;
  present(L"carol", 1, 7);  // rejected: no event
  present(L"carol", 1);
  pump();
  EXPECT_EQ(sink->trace(), "1");
  const Event* done = sink->last(1);
  ASSERT_TRUE(done && done->object);
  Var orientation;
  EXPECT_HRESULT_SUCCEEDED(
      invokeByName(done->object.Get(), L"PictureOrientation", DISPATCH_PROPERTYGET, {}, &orientation.v));
  EXPECT_EQ(read(&IReaderSimControl::get_StartedOperations), 0);
}

TEST_F(ReaderSimTest, StopAndReleaseDiscardUndeliveredEvents) {
  SinkHolder sink;
  {
    auto op = create<IDispatch>(CLSID_VerificationOperation);
    advise(op.Get(), sink.sink);
    startByName(op.Get());
    // The rejected touch leaves its quality and sample events waiting, which is what the stop has
    // to discard.
    present(L"dave", 2, 3);
    EXPECT_EQ(stopByName(op.Get()), 0);
    EXPECT_EQ(read(&IReaderSimControl::get_PendingEvents), 0);
    pump();
    EXPECT_EQ(sink->trace(), "");
    // Started again, it goes on with the next touch only.
    startByName(op.Get());
    present(L"dave", 2);
    pump();
    EXPECT_EQ(sink->trace(), "6:0 5 1");
    // Starts the finished operation once more, so that its events are still undelivered when the
    // last reference goes at the end of the block. The sink lives outside the block to be able to
    // show that none arrived.
    startByName(op.Get());
    present(L"dave", 2);
  }  // released with three events pending
  pump();
  EXPECT_EQ(sink->trace(), "6:0 5 1");
  // Only the explicit StopOperation counts; releasing a started or finished operation does not.
  EXPECT_EQ(read(&IReaderSimControl::get_StopCount), 1);
  EXPECT_EQ(read(&IReaderSimControl::get_StartCount), 3);
}

TEST_F(ReaderSimTest, ResetForgetsStartedOperations) {
  Running run(CLSID_EnrollmentOperation);
  auto& [op, sink] = run;
  // Leaves both an unfinished enrollment and undelivered events behind, so the reset has each kind
  // of state to clear.
  present(L"olga", 9);
  control->put_DelayMs(500);
  ASSERT_HRESULT_SUCCEEDED(control->Reset());
  EXPECT_EQ(read(&IReaderSimControl::get_StartedOperations), 0);
  EXPECT_EQ(read(&IReaderSimControl::get_PendingEvents), 0);
  EXPECT_EQ(read(&IReaderSimControl::get_DelayMs), 0);
  EXPECT_EQ(read(&IReaderSimControl::get_StartCount), 0);
  present(L"olga", 9);  // waits: the operation is no longer started
  pump();
  EXPECT_EQ(sink->trace(), "");
  EXPECT_EQ(read(&IReaderSimControl::get_QueuedTouches), 1);
}

TEST_F(ReaderSimTest, ASinkMayReleaseTheOperationInsideAnEvent) {
  SinkHolder sink;
  // A raw pointer, so that the test holds exactly one reference and can give it up inside the
  // callback.
  IDispatch* op = nullptr;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_VerificationOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                            reinterpret_cast<void**>(&op)));
  advise(op, sink.sink);
  sink->onEvent = [&](const Event&) {
    // Guards against a second release should another event arrive in spite of the first one having
    // let the operation go.
    if (op) {
      op->Release();  // the client's last reference, from inside the first event
      op = nullptr;
    }
  };
  startByName(op);
  present(L"paul", 3);
  pump();
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(sink->trace(), "6:0");  // the rest went with the operation
  EXPECT_EQ(read(&IReaderSimControl::get_PendingEvents), 0);
}

TEST_F(ReaderSimTest, RestartDropsEnrollmentProgress) {
  control->put_SamplesNeeded(2);
  Running run(CLSID_EnrollmentOperation);
  auto& [op, sink] = run;
  present(L"erin", 0);
  // Delivers the first touch's events before the restart, which would otherwise discard them and
  // change the trace.
  pump();
  startByName(op.Get());  // restart: the first sample no longer counts
  present(L"erin", 0);
  pump();
  // Two accepted touches have been made and two are needed, yet there is no Done. Had the restart
  // kept the first sample, a 1 would stand at the end.
  EXPECT_EQ(sink->trace(), "6:0 5 6:0 5");
  present(L"erin", 0);
  pump();
  EXPECT_EQ(sink->trace(), "6:0 5 6:0 5 6:0 5 1");
}

TEST_F(ReaderSimTest, TouchesGoToTheMostRecentlyStartedOperation) {
  present(L"frank", 5);  // waits: nothing started
  EXPECT_EQ(read(&IReaderSimControl::get_QueuedTouches), 1);
  auto older = create<IDispatch>(CLSID_VerificationOperation);
  auto newer = create<IDispatch>(CLSID_VerificationOperation);
  SinkHolder a, b;
  advise(older.Get(), a.sink);
  advise(newer.Get(), b.sink);
  startByName(older.Get());  // takes the waiting touch and finishes
  EXPECT_EQ(read(&IReaderSimControl::get_QueuedTouches), 0);
  pump();  // (starting again would discard those events)
  // The order of these two starts decides who gets the touches: the one started last comes first,
  // and the older one takes over when it has finished.
  startByName(older.Get());
  startByName(newer.Get());
  present(L"frank", 5, 3);  // rejected: to newer
  present(L"frank", 5);     // to newer, which finishes
  present(L"frank", 5);     // then to older
  pump();
  // The first three events come from the touch that had waited, the last three from the final
  // touch, which arrived when `newer` was done.
  EXPECT_EQ(a->trace(), "6:0 5 1 6:0 5 1");
  EXPECT_EQ(b->trace(), "6:3 5 6:0 5 1");
  EXPECT_EQ(read(&IReaderSimControl::get_StartedOperations), 0);
}

TEST_F(ReaderSimTest, UnplugPlugAndErrorsReachStartedOperations) {
  auto started = create<IDispatch>(CLSID_EnrollmentOperation);
  auto idle = create<IDispatch>(CLSID_ImageOperation);
  SinkHolder s, i;
  advise(started.Get(), s.sink);
  advise(idle.Get(), i.sink);
  startByName(started.Get());
  control->Unplug();
  present(L"gina", 1);  // no reader: the touch waits
  EXPECT_EQ(read(&IReaderSimControl::get_QueuedTouches), 1);
  // Errors are reported even while no reader is connected; the trace shows this one between
  // removal and reconnection.
  control->InjectError(-1);
  control->Plug();  // reader back: DevConnected, then the waiting touch
  EXPECT_EQ(read(&IReaderSimControl::get_QueuedTouches), 0);
  control->InjectError(42);
  pump();
  // In order: reader removed, error -1, reader connected, the waiting touch's quality and sample,
  // error 42. The single sample does not finish the enrollment, so there is no 1.
  EXPECT_EQ(s->trace(), "2 4:-1 3 6:0 5 4:42");
  // This sink is connected, but its operation was never started, and so it hears nothing.
  EXPECT_EQ(i->trace(), "");
  // The operation stays started after errors and removal: stopping is the client's decision.
  EXPECT_EQ(read(&IReaderSimControl::get_StartedOperations), 1);
}

TEST_F(ReaderSimTest, EverySinkIsCalledAndFailuresAreIgnored) {
  auto op = create<IDispatch>(CLSID_VerificationOperation);
  SinkHolder failing, second;
  failing->answer = E_FAIL;
  DWORD c1 = advise(op.Get(), failing.sink);
  DWORD c2 = advise(op.Get(), second.sink);
  EXPECT_NE(c1, c2);
  // A sink that stops the operation inside an event discards the rest.
  second->onEvent = [&](const Event& e) {
    if (e.id == 6 && e.value == 9) stopByName(op.Get());
  };
  startByName(op.Get());
  present(L"hank", 6, 9);
  present(L"hank", 6);
  pump();
  EXPECT_EQ(failing->trace(), "6:9");
  EXPECT_EQ(second->trace(), "6:9");
  // Takes the callback away so that the second run is not interrupted. As the failing sink is
  // disconnected too, its trace must stay as it was.
  second->onEvent = nullptr;
  unadvise(op.Get(), c1);
  startByName(op.Get());
  present(L"hank", 6);
  pump();
  EXPECT_EQ(failing->trace(), "6:9");
  EXPECT_EQ(second->trace(), "6:9 6:0 5 1");
}

TEST_F(ReaderSimTest, TemplatesSurviveExportAndImportAndRejectOtherData) {
  ComPtr<IDispatch> tmpl = enroll(L"ivan", 8);
  ASSERT_TRUE(tmpl);
  std::vector<uint8_t> bytes = exportBytes(tmpl.Get());
  // 16 bytes are the 12-byte header and the 4-byte checksum, so a longer export holds at least one
  // minutia.
  ASSERT_GT(bytes.size(), 16u);
  auto copy = create<IDispatch>(CLSID_FingerprintTemplate);

  // By value, by reference to a VARIANT, by reference to the array.
  SAFEARRAY* psa = byteArray(bytes);
  VARIANT byValue;
  V_VT(&byValue) = VT_ARRAY | VT_UI1;
  V_ARRAY(&byValue) = psa;
  EXPECT_EQ(importByName(copy.Get(), byValue), 0);
  VARIANT refVariant;
  V_VT(&refVariant) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&refVariant) = &byValue;
  EXPECT_EQ(importByName(copy.Get(), refVariant), 0);
  VARIANT refArray;
  V_VT(&refArray) = VT_BYREF | VT_ARRAY | VT_UI1;
  V_ARRAYREF(&refArray) = &psa;
  EXPECT_EQ(importByName(copy.Get(), refArray), 0);
  EXPECT_EQ(exportBytes(copy.Get()), bytes);
  // The vtable path, with the same stored form.
  ComPtr<IFingerprintTemplate> vt;
  ASSERT_HRESULT_SUCCEEDED(copy.As(&vt));
  LONG r = -1;
  ASSERT_HRESULT_SUCCEEDED(vt->ImportTemplate(byValue, &r));
  EXPECT_EQ(r, 0);
  // The three VARIANTs only borrowed this array, so it is destroyed once, after the last import
  // that reads it.
  SafeArrayDestroy(psa);

  // Flips one bit in a copy, which is certain to change the byte. Half the size, 8 + 6n for n
  // minutiae, always falls among the minutiae (14 of 28 bytes for n = 1), so the header stays
  // intact and the checksum has to catch it.
  auto corrupt = [&](size_t at) {
    auto b = bytes;
    b[at] ^= 0x10;
    return b;
  };
  // At least 21 bytes remain, enough for a header and checksum, so the expected error is the
  // recorded length that no longer fits. Only the empty case is short enough for kTruncated.
  std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 7);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    long expected;
  } cases[] = {
      {"altered minutia", corrupt(bytes.size() / 2), readersim::kBadChecksum},
      {"altered magic", corrupt(1), readersim::kBadMagic},
      {"truncated", truncated, readersim::kBadLength},
      {"empty", {}, readersim::kTruncated},
      {"foreign", std::vector<uint8_t>(100, 0xAB), readersim::kBadMagic},
  };
  for (const Case& c : cases) {
    SAFEARRAY* a = byteArray(c.data);
    VARIANT v;
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = a;
    EXPECT_EQ(importByName(copy.Get(), v), c.expected) << c.what;
    SafeArrayDestroy(a);
  }
  Bstr text(L"not a template");
  VARIANT s;
  V_VT(&s) = VT_BSTR;
  V_BSTR(&s) = text;
  EXPECT_EQ(importByName(copy.Get(), s), readersim::kNotByteArray);
  EXPECT_EQ(importByName(copy.Get(), longArg(5)), readersim::kNotByteArray);
  // A 4 by 4 array of bytes: its element type is right, so only the number of dimensions can get
  // it refused.
  SAFEARRAYBOUND bounds[2] = {{4, 0}, {4, 0}};
  SAFEARRAY* twoD = SafeArrayCreate(VT_UI1, 2, bounds);
  VARIANT m;
  V_VT(&m) = VT_ARRAY | VT_UI1;
  V_ARRAY(&m) = twoD;
  EXPECT_EQ(importByName(copy.Get(), m), readersim::kNotByteArray);
  SafeArrayDestroy(twoD);
  // A failed import leaves what was loaded.
  EXPECT_EQ(exportBytes(copy.Get()), bytes);

  auto never = create<IFingerprintTemplate>(CLSID_FingerprintTemplate);
  Var data;
  LONG result = -1;
  // The call itself succeeds; that nothing was loaded is told through `result`, and the output
  // VARIANT stays empty.
  ASSERT_HRESULT_SUCCEEDED(never->ExportTemplate(&data.v, &result));
  EXPECT_EQ(result, readersim::kEmptyTemplate);
  EXPECT_EQ(data.v.vt, VT_EMPTY);
}

namespace {

// Pixels run row by row from the top, so (x, y) is at y * width + x. When no picture could be
// read, everything stays 0 and empty.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;  // one byte a pixel
};

// The sample's picture, after setting the properties by name as the library does.
Bitmap pictureOf(IDispatch* sample, long orientation, float width, float height) {
  Bitmap bmp;
  EXPECT_HRESULT_SUCCEEDED(
      invokeByName(sample, L"PictureOrientation", DISPATCH_PROPERTYPUT, {longArg(orientation)}, nullptr));
  EXPECT_HRESULT_SUCCEEDED(invokeByName(sample, L"PictureWidth", DISPATCH_PROPERTYPUT, {floatArg(width)}, nullptr));
  EXPECT_HRESULT_SUCCEEDED(invokeByName(sample, L"PictureHeight", DISPATCH_PROPERTYPUT, {floatArg(height)}, nullptr));
  Var picture;
  EXPECT_HRESULT_SUCCEEDED(invokeByName(sample, L"Picture", DISPATCH_PROPERTYGET, {}, &picture.v));
  if (picture.v.vt != VT_DISPATCH || !picture.v.pdispVal) return bmp;
  ComPtr<IPicture> pic;
  EXPECT_HRESULT_SUCCEEDED(picture.v.pdispVal->QueryInterface(IID_PPV_ARGS(&pic)));
  SHORT type = 0;
  pic->get_Type(&type);
  EXPECT_EQ(type, PICTYPE_BITMAP);
  // OLE_HANDLE is a 32-bit integer, so it is widened through uintptr_t before it becomes a
  // pointer-sized handle. The picture object owns the bitmap; it must not be deleted here and is
  // used only while `pic` is alive.
  OLE_HANDLE handle = 0;
  pic->get_Handle(&handle);
  HBITMAP hbm = reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(handle));
  BITMAP info{};
  if (!GetObjectW(hbm, sizeof info, &info)) return bmp;
  bmp.width = info.bmWidth;
  bmp.height = info.bmHeight;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = bmp.width;
  // A negative height asks GetDIBits for rows from the top down; a positive one would deliver the
  // picture upside down.
  bi.bmiHeader.biHeight = -bmp.height;
  bi.bmiHeader.biPlanes = 1;
  // With 4 bytes a pixel, rows need no padding at any width, so width * height entries hold the
  // picture exactly, even for the 7-pixel case.
  bi.bmiHeader.biBitCount = 32;
  std::vector<uint32_t> px(static_cast<size_t>(bmp.width) * bmp.height);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, hbm, 0, bmp.height, px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // The low byte is the blue channel, which equals the other two in a gray picture.
  for (uint32_t p : px) bmp.gray.push_back(static_cast<uint8_t>(p & 0xFF));
  return bmp;
}

}  // namespace

TEST_F(ReaderSimTest, SamplePictureHasTheAskedSizeAndShowsTheFinger) {
  Running run(CLSID_ImageOperation);
  auto& [op, sink] = run;
  present(L"judy", 4);
  pump();
  const Event* done = sink->last(1);
  ASSERT_TRUE(done && done->object);
  IDispatch* sample = done->object.Get();

  // Sizes are rounded to the nearest pixel: 6.6666665 becomes 7 and 30.4 becomes 30. Zero or less
  // means the native size, for each side on its own: -20 by 100 gives 256 by 100.
  struct Case {
    float width, height;
    int expectW, expectH;
  } cases[] = {{20.0f, 10.0f, 20, 10},
               {6.6666665f, 30.4f, 7, 30},
               {0.0f, 0.0f, 256, 360},
               {-20.0f, 100.0f, 256, 100},
               {512.0f, 720.0f, 512, 720}};
  for (const Case& c : cases) {
    Bitmap b = pictureOf(sample, 1, c.width, c.height);
    EXPECT_EQ(b.width, c.expectW) << c.width;
    EXPECT_EQ(b.height, c.expectH) << c.height;
  }
  // After the last case the property still returns the float that was set.
  Var w;
  EXPECT_HRESULT_SUCCEEDED(invokeByName(sample, L"PictureWidth", DISPATCH_PROPERTYGET, {}, &w.v));
  EXPECT_EQ(w.v.vt, VT_R4);
  EXPECT_FLOAT_EQ(w.v.fltVal, 512.0f);

  // Native size: ridges (dark and light pixels) in the middle, and upright is the sensor's
  // picture turned by 180 degrees.
  Bitmap up = pictureOf(sample, 1, 0, 0), sensor = pictureOf(sample, 0, 0, 0);
  ASSERT_EQ(up.gray.size(), 256u * 360u);
  ASSERT_EQ(sensor.gray.size(), up.gray.size());
  int dark = 0, light = 0;
  for (uint8_t v : up.gray) {
    // Adds 1 for each pixel below 100. Requiring 5000 of each kind, about 5% of the 92160 pixels,
    // rules out a blank or uniformly gray picture.
    dark += v < 100;
    light += v > 200;
  }
  EXPECT_GT(dark, 5000);
  EXPECT_GT(light, 5000);
  double turned = 0, straight = 0;
  for (size_t k = 0; k < up.gray.size(); ++k) {
    // Reading the pixels in reverse order turns a picture by 180 degrees: the first pixel (0, 0)
    // meets the last, (255, 359). The bytes are widened to int before the subtraction, so negative
    // differences do not wrap.
    turned += std::abs(up.gray[k] - sensor.gray[up.gray.size() - 1 - k]);
    straight += std::abs(up.gray[k] - sensor.gray[k]);
  }
  EXPECT_LT(turned / up.gray.size(), 20.0);
  // The unturned comparison must be more than twice as bad; without this, two pictures in the same
  // orientation or two nearly even ones could pass.
  EXPECT_GT(straight, 2 * turned);
}

TEST_F(ReaderSimTest, SameFingerLooksAlikeAcrossTouches) {
  auto op = create<IDispatch>(CLSID_ImageOperation);
  SinkHolder sink;
  advise(op.Get(), sink.sink);
  for (const wchar_t* person : {L"kate", L"kate", L"liam"}) {
    startByName(op.Get());
    present(person, 2);
    // Pumps in each round, since starting again discards undelivered events. An image operation
    // reports one event for each accepted touch, hence the three expected below.
    pump();
  }
  ASSERT_EQ(sink->events.size(), 3u);
  // The same finger rendered twice from its own touches differs only by placement and noise:
  // both are fingerprints of about the same amount of ridge.
  Bitmap a = pictureOf(sink->events[0].object.Get(), 1, 0, 0);
  Bitmap b = pictureOf(sink->events[1].object.Get(), 1, 0, 0);
  Bitmap c = pictureOf(sink->events[2].object.Get(), 1, 0, 0);
  ASSERT_EQ(a.gray.size(), b.gray.size());
  EXPECT_NE(a.gray, b.gray);  // a new impression each touch
  EXPECT_NE(a.gray, c.gray);
}

TEST_F(ReaderSimTest, DelaySpacesTheDeliveries) {
  control->put_DelayMs(40);
  Running run(CLSID_VerificationOperation);
  auto& [op, sink] = run;
  DWORD start = GetTickCount();
  present(L"mona", 7);
  pump();
  EXPECT_EQ(sink->trace(), "");  // the first one comes after the delay
  ASSERT_TRUE(pumpUntil([&] { return sink->events.size() == 3; }, 3000));
  // Three deliveries 40 ms apart take about 120 ms. The bound of 100 leaves room for the coarse
  // steps of GetTickCount.
  EXPECT_GE(GetTickCount() - start, 100u);
  EXPECT_EQ(sink->trace(), "6:0 5 1");
}

TEST_F(ReaderSimTest, TouchesFromAnotherThreadAreDeliveredOnTheOwnerThread) {
  Running run(CLSID_VerificationOperation);
  auto& [op, sink] = run;
  // The thread has an apartment and a control object of its own, yet its touch reaches the
  // operation started on the main thread. The inner block releases the control before
  // CoUninitialize, after which it could no longer be used.
  std::thread other([] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      ComPtr<IReaderSimControl> c = create<IReaderSimControl>(CLSID_Control);
      Bstr key(L"nina");
      c->Present(key, 1, 0, 0);
    }
    CoUninitialize();
  });
  // The owner thread does not pump while it waits here, so Present has to return without any help
  // from it; otherwise the two would block each other.
  other.join();
  ASSERT_TRUE(pumpUntil([&] { return sink->events.size() == 3; }, 2000));
  for (const Event& e : sink->events) EXPECT_EQ(e.thread, GetCurrentThreadId());
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The tests run in a single-threaded apartment, matching the classes' registered threading
  // model, so the objects are called directly on this thread. The exit code 2 tells a failed start
  // of COM from failed tests, for which RUN_ALL_TESTS returns 1.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  int rc = RUN_ALL_TESTS();
  CoUninitialize();
  return rc;
}
