// The DLL's own bookkeeping: its module handle and what keeps it loaded.
#pragma once
#include <windows.h>

namespace vantor::module {

// The module whose resources (type library, version) the library reads.
HINSTANCE Instance();
void SetInstance(HINSTANCE instance);

// Objects alive, class factory references and server locks all keep the DLL loaded.
void AddLock();
void ReleaseLock();
bool CanUnload();

// The full path of the module file.
HRESULT FilePath(wchar_t (&path)[MAX_PATH]);

}  // namespace vantor::module
