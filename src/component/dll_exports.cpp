// The entry points of VantorSDK.dll. Nothing runs at load time beyond noting the module handle.
#include <windows.h>

#include "component/class_factory.h"
#include "component/module.h"
#include "component/registration.h"
#include "component/thread_state.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        vantor::module::SetInstance(instance);
        break;
    case DLL_THREAD_DETACH:
        vantor::thread_state::ThreadEnding();
        break;
    default:
        break;
    }
    return TRUE;
}

STDAPI DllCanUnloadNow() { return vantor::module::CanUnload() ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** factory) {
    return vantor::GetClassFactory(clsid, riid, factory);
}

STDAPI DllRegisterServer() { return vantor::RegisterServer(); }

STDAPI DllUnregisterServer() { return vantor::UnregisterServer(); }

}  // extern "C"
