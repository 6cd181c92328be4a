// Harvests what a self-registering COM DLL writes, without writing it: HKEY_CLASSES_ROOT is
// redirected (RegOverridePredefKey) to a scratch key for the length of DllRegisterServer,
// and everything written there is printed, one value a line, for the installer's own tables.
//   harvest_registration.exe <dll> <output>
// Output lines, UTF-8, tab-separated: key (relative to HKEY_CLASSES_ROOT), value name ("" for the
// default value), type (REG_SZ, REG_EXPAND_SZ, REG_DWORD), data. The DLL's full path in data
// becomes [FILE], its folder [FOLDER], so the installer can put in the installed location. A
// key that holds no value and no subkey is printed with the type KEY.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "component/owners.h"

namespace {

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Replaces every case-insensitive occurrence of `from` in `text` with `to`.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to) {
    if (from.empty()) return text;
    const std::wstring lowerText = Lower(text), lowerFrom = Lower(from);
    std::wstring result;
    size_t start = 0, found;
    while ((found = lowerText.find(lowerFrom, start)) != std::wstring::npos) {
        result += text.substr(start, found - start) + to;
        start = found + from.size();
    }
    return result + text.substr(start);
}

struct Harvest {
    FILE* out;
    std::wstring file, folder;
    std::wstring base;  // the scratch key that stands for HKEY_CLASSES_ROOT

    std::wstring Placeholders(const std::wstring& data) const {
        return ReplaceAll(ReplaceAll(data, file, L"[FILE]"), folder, L"[FOLDER]");
    }

    bool Line(const std::wstring& key, const std::wstring& name, const wchar_t* type, const std::wstring& data) {
        for (const std::wstring* field : {&key, &name, &data})
            if (field->find_first_of(L"\t\r\n") != std::wstring::npos) {
                fwprintf(stderr, L"harvest_registration: a tab or line break in %ls cannot be written\n", key.c_str());
                return false;
            }
        const std::wstring line = key + L"\t" + name + L"\t" + type + L"\t" + data + L"\n";
        const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                             nullptr, nullptr);
        std::string bytes(size, '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr,
                            nullptr);
        return fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }

    bool Walk(HKEY root, const std::wstring& path) {
        vantor::RegistryKey opened;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, opened.Out()) != ERROR_SUCCESS) return false;
        HKEY key = opened.Get();
        bool ok = true;
        DWORD values = 0, subkeys = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr);
        const std::wstring relative = path.size() > base.size() ? path.substr(base.size() + 1) : L"";
        for (DWORD i = 0; ok && i < values; ++i) {
            wchar_t name[16384];
            DWORD nameLength = 16384, type = 0, size = 0;
            if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
                ok = false;
                break;
            }
            std::wstring data((size + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, L'\0');
            DWORD dataSize = size;
            nameLength = 16384;
            RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &dataSize);
            if (type == REG_SZ || type == REG_EXPAND_SZ) {
                data.resize(wcsnlen(data.c_str(), data.size()));
                ok = Line(relative, name, type == REG_SZ ? L"REG_SZ" : L"REG_EXPAND_SZ", Placeholders(data));
            } else if (type == REG_DWORD) {
                ok = Line(relative, name, L"REG_DWORD", std::to_wstring(*reinterpret_cast<const DWORD*>(data.data())));
            } else {
                fwprintf(stderr, L"harvest_registration: %ls\\%ls has a type (%lu) the installer is not given\n",
                         relative.c_str(), name, type);
                ok = false;
            }
        }
        if (ok && values == 0 && subkeys == 0) ok = Line(relative, L"", L"KEY", L"");
        for (DWORD i = 0; ok && i < subkeys; ++i) {
            wchar_t name[256];
            DWORD nameLength = 256;
            if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                ok = false;
                break;
            }
            ok = Walk(root, path + L"\\" + name);
        }
        return ok;
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: harvest_registration <dll> <output>\n");
        return 2;
    }
    wchar_t file[MAX_PATH];
    if (!GetFullPathNameW(argv[1], MAX_PATH, file, nullptr)) return 2;
    std::wstring folder = file;
    folder.resize(folder.find_last_of(L"\\/"));

    // A scratch key of this process, removed at the end. (Not volatile: the DLL's own keys, which
    // are not, could not be made under it.)
    const std::wstring scratch = L"Software\\HarvestRegistration-" + std::to_wstring(GetCurrentProcessId());
    vantor::RegistryKey redirect;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (scratch + L"\\Classes").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        redirect.Out(), nullptr) != ERROR_SUCCESS) {
        fwprintf(stderr, L"harvest_registration: cannot make the scratch key\n");
        return 1;
    }
    int code = 1;
    HMODULE dll = nullptr;
    if (RegOverridePredefKey(HKEY_CLASSES_ROOT, redirect.Get()) != ERROR_SUCCESS) {
        fwprintf(stderr, L"harvest_registration: cannot redirect HKEY_CLASSES_ROOT\n");
    } else if (!(dll = LoadLibraryW(file))) {
        fwprintf(stderr, L"harvest_registration: cannot load %ls (%lu)\n", file, GetLastError());
    } else {
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
        HRESULT hr = reg ? reg() : E_NOINTERFACE;
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        if (FAILED(hr)) {
            fwprintf(stderr, L"harvest_registration: DllRegisterServer failed: 0x%08lX\n",
                     static_cast<unsigned long>(hr));
        } else if (FILE* out = _wfopen(argv[2], L"wb")) {
            Harvest harvest{out, file, folder, scratch + L"\\Classes"};
            bool ok = harvest.Walk(HKEY_CURRENT_USER, harvest.base);
            ok = fclose(out) == 0 && ok;
            code = ok ? 0 : 1;
        } else {
            fwprintf(stderr, L"harvest_registration: cannot write %ls\n", argv[2]);
        }
    }
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    redirect.Reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, scratch.c_str());
    if (dll) FreeLibrary(dll);
    return code;
}
