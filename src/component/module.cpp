#include "component/module.h"

#include <atomic>

namespace vantor::module {
namespace {
HINSTANCE g_instance = nullptr;
std::atomic<long> g_locks{0};
}  // namespace

HINSTANCE Instance() {
    if (!g_instance) {
        // Linked into a program rather than loaded as the DLL: the module that holds this code.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&Instance), reinterpret_cast<HMODULE*>(&g_instance));
    }
    return g_instance;
}

void SetInstance(HINSTANCE instance) { g_instance = instance; }

void AddLock() { ++g_locks; }
void ReleaseLock() { --g_locks; }
bool CanUnload() { return g_locks.load() == 0; }

HRESULT FilePath(wchar_t (&path)[MAX_PATH]) {
    DWORD length = GetModuleFileNameW(Instance(), path, MAX_PATH);
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return S_OK;
}

}  // namespace vantor::module
