// The class factories of the public classes, and the table that serves DllGetClassObject.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace vantor {

// Makes one object of a class: one reference, initialised, or the failure (CreateObject<T>).
using CreateFunction = HRESULT (*)(REFIID riid, void** object);

// What registration needs of a class.
struct PublicClass {
    const CLSID& clsid;
    const wchar_t* progId;
};

// The library's classes, in the order of the type library.
size_t PublicClassCount();
const PublicClass& PublicClassAt(size_t index);

// DllGetClassObject: the factory of `clsid`, or CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassFactory(REFCLSID clsid, REFIID riid, void** factory);

}  // namespace vantor
