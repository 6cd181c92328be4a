#include "component/registration.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <cwchar>
#include <new>
#include <string>

#include "VantorSDK.h"
#include "component/module.h"
#include "component/owners.h"
#include "component/public_classes.h"
#include "component/typeinfo.h"

namespace vantor {

namespace {

// The type library's platform: its key under the version key is win32 or win64.
constexpr SYSKIND kThisSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
constexpr SYSKIND kOtherSysKind = sizeof(void*) == 8 ? SYS_WIN32 : SYS_WIN64;

const wchar_t* PlatformKey(SYSKIND kind) { return kind == SYS_WIN64 ? L"win64" : L"win32"; }

bool KeyExists(const std::wstring& key) {
    RegistryKey handle;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, handle.Out()) == ERROR_SUCCESS;
}

std::wstring GuidText(REFGUID guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

HRESULT SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    RegistryKey handle;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                     handle.Out(), nullptr);
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(handle.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    return HRESULT_FROM_WIN32(status);
}

HRESULT DeleteTree(const std::wstring& key) {
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    status = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT RegisterClass(const PublicClass& c, const wchar_t* path) {
    const std::wstring clsid = GuidText(*c.clsid);
    const std::wstring key = L"CLSID\\" + clsid;
    HRESULT hr;
    if (FAILED(hr = SetValue(key, nullptr, c.name))) return hr;
    if (FAILED(hr = SetValue(key + L"\\InprocServer32", nullptr, path))) return hr;
    if (FAILED(hr = SetValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"))) return hr;
    if (FAILED(hr = SetValue(key + L"\\ProgID", nullptr, c.progId))) return hr;
    if (FAILED(hr = SetValue(key + L"\\TypeLib", nullptr, GuidText(LIBID_VantorSDK)))) return hr;
    if (FAILED(hr = SetValue(c.progId, nullptr, c.name))) return hr;
    return SetValue(std::wstring(c.progId) + L"\\CLSID", nullptr, clsid);
}

HRESULT RegisterAll() {
    wchar_t path[MAX_PATH];
    HRESULT hr = module::FilePath(path);
    if (FAILED(hr)) return hr;

    // RegisterTypeLib also registers every dual and dispatch interface of the library with the
    // type-library marshaller.
    Microsoft::WRL::ComPtr<ITypeLib> library;
    if (FAILED(hr = LoadTypeLibEx(path, REGKIND_NONE, &library))) return hr;
    if (FAILED(hr = RegisterTypeLib(library.Get(), path, nullptr))) return hr;

    for (const PublicClass& c : kPublicClasses)
        if (FAILED(hr = RegisterClass(c, path))) return hr;
    return S_OK;
}

// On 64-bit Windows both DLLs may be registered side by side. Only CLSID has a key per registry
// view; the ProgIDs, the type library's version key and the interfaces' keys are one set that both
// registrations share. So each DLL removes its own view's classes and its own platform's
// type-library key, and the shared keys only when the other platform's registration is gone too.
HRESULT UnregisterAll() {
    HRESULT result = S_OK;
    for (const PublicClass& c : kPublicClasses) {
        HRESULT hr = DeleteTree(L"CLSID\\" + GuidText(*c.clsid));
        if (FAILED(hr)) result = hr;
    }

    WORD major = 0, minor = 0;
    if (HRESULT read = TypeLibraryVersion(&major, &minor); FAILED(read)) return read;
    wchar_t version[16];
    swprintf(version, 16, L"\\%x.%x", major, minor);  // registered in hexadecimal
    const std::wstring library = L"TypeLib\\" + GuidText(LIBID_VantorSDK) + version;
    const std::wstring thisPlatform = library + L"\\0\\" + PlatformKey(kThisSysKind);
    if (KeyExists(library + L"\\0\\" + PlatformKey(kOtherSysKind))) {
        HRESULT hr = DeleteTree(thisPlatform);
        if (FAILED(hr)) result = hr;
        return result;
    }
    for (const PublicClass& c : kPublicClasses) {
        HRESULT hr = DeleteTree(c.progId);
        if (FAILED(hr)) result = hr;
    }
    // Only a registered library is unregistered: the call fails for one that is not. It removes the
    // interfaces' keys and the version key with this platform's key.
    if (KeyExists(thisPlatform)) {
        HRESULT hr = UnRegisterTypeLib(LIBID_VantorSDK, major, minor, LOCALE_NEUTRAL, kThisSysKind);
        if (FAILED(hr)) result = hr;
    }
    return result;
}

}  // namespace

HRESULT RegisterServer() noexcept {
    try {
        return RegisterAll();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterServer() noexcept {
    try {
        return UnregisterAll();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace vantor
