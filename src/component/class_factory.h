// The class factories of the five public classes, and the table that serves DllGetClassObject.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace vantor {

using CreateFunction = HRESULT (*)(REFIID riid, void** object);

// One class: its CLSID, its ProgID and how its objects are made.
struct PublicClass {
    const CLSID& clsid;
    const wchar_t* progId;
    CreateFunction create;
};

// The library's five classes, in the order of the type library.
const PublicClass* PublicClasses(size_t* count);

// DllGetClassObject: the factory of `clsid`, or CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassFactory(REFCLSID clsid, REFIID riid, void** factory);

}  // namespace vantor
