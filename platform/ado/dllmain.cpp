// The DLL's entry points: the class factories (factory.cpp) and registration.
#include "objects.h"
#include "registration.h"

namespace adoodbc {
namespace {

HMODULE g_module = nullptr;

}  // namespace
}  // namespace adoodbc

using namespace adoodbc;

// The module handle is kept at attach because DllRegisterServer later passes it to
// RegisterClasses. Thread notifications are turned off, as no other reason is handled.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return GetClassObject(clsid, iid, out);
}

// LockServer in factory.cpp moves this count, so a held lock makes the answer S_FALSE.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_module_references == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return RegisterClasses(g_module); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return UnregisterClasses(); }
