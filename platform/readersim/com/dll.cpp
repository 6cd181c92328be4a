// The DLL's entry points: class objects, unloading, the type library, self-registration.
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "com_base.h"
#include "objects.h"
#include "operations.h"
#include "registration_guard.h"

namespace readersim {

// Set by DllMain at process attach. modulePath relies on it: given a null handle,
// GetModuleFileNameW would name the host executable instead of this DLL.
HINSTANCE gModule = nullptr;

namespace {

// Gives the full path of this DLL, or an empty string on failure; both callers test for empty
// before they use it.
std::wstring modulePath() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(gModule, path, MAX_PATH);
  // GetModuleFileNameW returns 0 on failure and the buffer size when it had to cut the path. With
  // MAX_PATH at 260, a result of 259 is a whole path and 260 is a cut one, which is dropped.
  return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

// Loads the type library from the DLL's own resources on the first call. The static's initialiser
// runs once even with several threads calling, and a failure is kept as well: a null result stays
// null for the life of the process. Callers borrow the pointer and must not release it.
ITypeLib* typeLibrary() {
  static ITypeLib* lib = [] {
    ITypeLib* tl = nullptr;
    std::wstring path = modulePath();
    // REGKIND_NONE loads the library without touching the registry.
    if (path.empty() || FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &tl))) return static_cast<ITypeLib*>(nullptr);
    return tl;
  }();
  return lib;
}

// Class object for one creatable type T. Its instances below have static storage, so the pointers
// handed out stay valid while the DLL is loaded.
template <class T>
class ClassFactory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // One static factory per class: no counting.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  // A constant above zero, so a caller that looks at the result does not take the factory for
  // destroyed.
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return createObject<T>(iid, out);
  }
  // The DLL never unloads (DllCanUnloadNow), so a lock changes nothing.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// One row of the table that drives class lookup, registration and unregistration. The name becomes
// the default value of the class's CLSID key.
struct Creatable {
  const CLSID* clsid;
  IClassFactory* factory;
  const wchar_t* name;
};

ClassFactory<ReaderCollectionObject> readerCollectionFactory;
ClassFactory<EnrollmentOperationObject> enrollmentFactory;
ClassFactory<VerificationOperationObject> verificationFactory;
ClassFactory<ImageOperationObject> imageFactory;
ClassFactory<TemplateObject> templateFactory;
ClassFactory<MatcherObject> matcherFactory;
ClassFactory<ControlObject> controlFactory;

// DllGetClassObject, DllRegisterServer and DllUnregisterServer all walk this table, so a new row
// is served, registered and removed with no further change.
const Creatable kCreatable[] = {
    {&CLSID_ReaderCollection, &readerCollectionFactory, L"ReaderCollection"},
    {&CLSID_EnrollmentOperation, &enrollmentFactory, L"EnrollmentOperation"},
    {&CLSID_VerificationOperation, &verificationFactory, L"VerificationOperation"},
    {&CLSID_ImageOperation, &imageFactory, L"ImageOperation"},
    {&CLSID_FingerprintTemplate, &templateFactory, L"FingerprintTemplate"},
    {&CLSID_TemplateMatcher, &matcherFactory, L"TemplateMatcher"},
    {&CLSID_Control, &controlFactory, L"ReaderSim.Control"},
};

constexpr wchar_t kProgId[] = L"ReaderSim.Control";

// The braced form takes 38 characters and a terminator, 39 in all, so the buffer of 40 is enough
// and the call cannot fail for lack of room.
std::wstring guidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Creates the key, with any missing parents, or opens it if it is there, then writes one string
// value. A null name writes the key's default value.
LSTATUS setValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  LSTATUS st = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
  if (st != ERROR_SUCCESS) return st;
  // REG_SZ data is counted in bytes with the terminator: "1.0" gives (3 + 1) * 2 = 8.
  st = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return st;
}

}  // namespace

// Rewrites the threading model and type library entries of the three operation classes. It writes
// no server path; that comes from DllRegisterServer.
HRESULT registerOperationClasses(const wchar_t* threadingModel, long typeLibEntry) {
  if (!registrationAllowedHere()) return E_ACCESSDENIED;
  const std::wstring model = threadingModel;
  // Checked before the first write, so a bad argument leaves the registry as it was. The
  // comparison is case-sensitive.
  if ((model != L"Apartment" && model != L"Free" && model != L"Both") || typeLibEntry < tlNone ||
      typeLibEntry > tlWithVersion)
    return E_INVALIDARG;
  // The first failed write ends the loop; classes handled before it keep their new values.
  for (const CLSID* clsid : {&CLSID_EnrollmentOperation, &CLSID_VerificationOperation, &CLSID_ImageOperation}) {
    const std::wstring key = L"CLSID\\" + guidText(*clsid);
    if (setValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", model) != ERROR_SUCCESS)
      return SELFREG_E_CLASS;
    // Both keys go first, so that a change from tlWithVersion to tlNone leaves nothing behind. The
    // results are ignored because the keys may not exist.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (key + L"\\TypeLib").c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (key + L"\\Version").c_str());
    if (typeLibEntry != tlNone &&
        setValue(HKEY_CLASSES_ROOT, key + L"\\TypeLib", nullptr, guidText(LIBID_DPSDKOPSLib)) != ERROR_SUCCESS)
      return SELFREG_E_CLASS;
    if (typeLibEntry == tlWithVersion &&
        setValue(HKEY_CLASSES_ROOT, key + L"\\Version", nullptr, L"1.0") != ERROR_SUCCESS)
      return SELFREG_E_CLASS;
  }
  return S_OK;
}

// On success the caller owns the returned reference and must release it. Null means that the
// library did not load or does not describe the GUID.
ITypeInfo* typeInfoOf(REFGUID guid) {
  ITypeLib* lib = typeLibrary();
  if (!lib) return nullptr;
  ITypeInfo* ti = nullptr;
  return SUCCEEDED(lib->GetTypeInfoOfGuid(guid, &ti)) ? ti : nullptr;
}

}  // namespace readersim

using namespace readersim;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = instance;
    // DllMain does nothing on thread attach and detach, so those notifications are switched off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A known class asked for an interface its factory lacks gives E_NOINTERFACE; only an unknown
  // class falls through to the line after the loop.
  for (const Creatable& c : kCreatable)
    if (*c.clsid == clsid) return c.factory->QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The simulated world and the cached type information live as long as the process: the DLL
// stays loaded once it has been, whatever objects and locks there are.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

// Writes the class keys, then the ProgID, then the type library, and last the operation classes'
// settings. A failure returns at once and leaves the earlier entries in place.
extern "C" HRESULT WINAPI DllRegisterServer() {
  if (!registrationAllowedHere()) {
    std::fwprintf(stderr,
                  L"ReaderSim.dll: registration refused: not running under Wine "
                  L"(set READERSIM_ALLOW_REGISTER=1 to override)\n");
    OutputDebugStringW(L"ReaderSim.dll: registration refused outside Wine\n");
    return E_ACCESSDENIED;
  }
  std::wstring path = modulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  for (const Creatable& c : kCreatable) {
    std::wstring key = L"CLSID\\" + guidText(*c.clsid);
    if (setValue(HKEY_CLASSES_ROOT, key, nullptr, c.name) != ERROR_SUCCESS ||
        setValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, path) != ERROR_SUCCESS ||
        setValue(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") != ERROR_SUCCESS)
      return SELFREG_E_CLASS;
  }
  // The link is written both ways: class to ProgID, and ProgID to class, which is what a lookup by
  // name follows.
  std::wstring control = L"CLSID\\" + guidText(CLSID_Control);
  if (setValue(HKEY_CLASSES_ROOT, control + L"\\ProgID", nullptr, kProgId) != ERROR_SUCCESS ||
      setValue(HKEY_CLASSES_ROOT, kProgId, nullptr, L"Simulated reader world") != ERROR_SUCCESS ||
      setValue(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID", nullptr, guidText(CLSID_Control)) !=
          ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  // The type library and, through it, every dual and event interface (typelib marshaller).
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
  if (FAILED(hr)) return SELFREG_E_TYPELIB;
  hr = RegisterTypeLib(lib, const_cast<wchar_t*>(path.c_str()), nullptr);
  // Released before hr is tested, so the success and failure paths both give the reference back.
  lib->Release();
  if (FAILED(hr)) return SELFREG_E_TYPELIB;
  // What a test's RegisterOperations may have left is undone.
  return registerOperationClasses(L"Apartment", tlNone);
}

// Results of the deletions are ignored, so it also works after a registration that stopped
// halfway.
extern "C" HRESULT WINAPI DllUnregisterServer() {
  if (!registrationAllowedHere()) return E_ACCESSDENIED;
  for (const Creatable& c : kCreatable) RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + guidText(*c.clsid)).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  // Type libraries are registered per platform: a 64-bit build removes the win64 entry, a 32-bit
  // build the win32 one.
  UnRegisterTypeLib(LIBID_DPSDKOPSLib, 1, 0, LOCALE_NEUTRAL, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
  return S_OK;
}
