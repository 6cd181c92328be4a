// The class factories of the four creatable classes, for DllGetClassObject (and for tests that
// link the stand-in into their own program).
#include "objects.h"

namespace adoodbc {
namespace {

// One static instance serves each creatable class for as long as the module is loaded, so AddRef
// and Release return fixed numbers and nothing is freed through them.
template <class T>
class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;  // static object: no reference count
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return AtBoundary(L"AdoOdbc", GUID_NULL, [&] {
      T* object = NewObject<T>();
      // QueryInterface takes the caller's reference; the Release below then gives up the one from
      // NewObject, so that an object lacking the requested interface is destroyed instead of
      // leaked.
      HRESULT hr = object->QueryInterface(iid, out);
      object->Release();
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    // DllCanUnloadNow reads this count, so each lock needs a matching unlock.
    lock ? ++g_module_references : --g_module_references;
    return S_OK;
  }
};

ClassFactory<Connection> g_connection_factory;
ClassFactory<Recordset> g_recordset_factory;
ClassFactory<Command> g_command_factory;
ClassFactory<Parameter> g_parameter_factory;

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IClassFactory* factory = nullptr;
  if (clsid == CLSID_CADOConnection) factory = &g_connection_factory;
  if (clsid == CLSID_CADORecordset) factory = &g_recordset_factory;
  if (clsid == CLSID_CADOCommand) factory = &g_command_factory;
  if (clsid == CLSID_CADOParameter) factory = &g_parameter_factory;
  // An unknown class is told apart from a known one asked for an interface other than IUnknown or
  // IClassFactory, which the factory's QueryInterface answers with E_NOINTERFACE.
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(iid, out);
}

}  // namespace adoodbc
