// The class factories of the public classes (public_classes.h), which serve DllGetClassObject.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace vantor {

// Makes one object of a class: one reference, initialised, or the failure (CreateObject<T>).
using CreateFunction = HRESULT (*)(REFIID riid, void** object);

// DllGetClassObject: the factory of `clsid`, or CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassFactory(REFCLSID clsid, REFIID riid, void** factory);

}  // namespace vantor
