// The library's own type library, loaded once from the module, and its entries by GUID.
#pragma once
#include <windows.h>
#include <oaidl.h>

namespace vantor {

// A borrowed pointer (the cache keeps its reference for the life of the process), or the error.
HRESULT TypeInfoOf(REFGUID guid, ITypeInfo** info);

// The version of the library's own type library, as its attributes give it.
HRESULT TypeLibraryVersion(WORD* major, WORD* minor);

}  // namespace vantor
