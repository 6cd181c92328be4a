// A type library read as its clients read it: the library stored in a module, its classes with the
// interfaces they name, and how a client's own list of the classes differs from them. Header only,
// on OLE Automation alone, for the build tools, the tests and the client programs of the tests.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <span>
#include <string>
#include <vector>

namespace typelib {

// The name of the entry `info` (MEMBERID_NIL) or of one of its members; empty when it has none.
inline std::wstring Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
    BSTR name = nullptr;
    std::wstring result;
    if (SUCCEEDED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr)) && name)
        result.assign(name, SysStringLen(name));
    SysFreeString(name);
    return result;
}

// The type library stored in the module `module`, found where LoadLibrary finds it (beside the
// program, or as the activation context of a registration-free client names it).
inline HRESULT LoadModuleTypeLibrary(const wchar_t* module, Microsoft::WRL::ComPtr<ITypeLib>* library) {
    library->Reset();
    HMODULE dll = LoadLibraryW(module);
    if (!dll) return HRESULT_FROM_WIN32(GetLastError());
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(dll, path, MAX_PATH);
    const HRESULT hr = length > 0 && length < MAX_PATH ? LoadTypeLibEx(path, REGKIND_NONE, library->GetAddressOf())
                                                       : HRESULT_FROM_WIN32(GetLastError());
    FreeLibrary(dll);
    return hr;
}

// An interface that a class names: an empty name and GUID_NULL when it names none.
struct Interface {
    std::wstring name;
    GUID iid = GUID_NULL;
};

struct Coclass {
    std::wstring name;
    CLSID clsid = GUID_NULL;
    Interface defaultInterface;
    Interface source;  // the default source interface: the class's events
};

// The interface that the coclass `info` implements with exactly these flags: IMPLTYPEFLAG_FDEFAULT
// for its default interface, with IMPLTYPEFLAG_FSOURCE for its default source interface.
inline Interface Implemented(ITypeInfo* info, const TYPEATTR& attributes, int flags) {
    for (UINT i = 0; i < attributes.cImplTypes; ++i) {
        INT implemented = 0;
        HREFTYPE reference = 0;
        Microsoft::WRL::ComPtr<ITypeInfo> other;
        TYPEATTR* otherAttributes = nullptr;
        if (FAILED(info->GetImplTypeFlags(i, &implemented)) ||
            (implemented & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != flags ||
            FAILED(info->GetRefTypeOfImplType(i, &reference)) || FAILED(info->GetRefTypeInfo(reference, &other)) ||
            FAILED(other->GetTypeAttr(&otherAttributes)))
            continue;
        Interface found{Name(other.Get()), otherAttributes->guid};
        other->ReleaseTypeAttr(otherAttributes);
        return found;
    }
    return {};
}

// Every coclass of the library, in the library's order.
inline HRESULT ReadCoclasses(ITypeLib* library, std::vector<Coclass>* classes) {
    classes->clear();
    for (UINT index = 0; index < library->GetTypeInfoCount(); ++index) {
        Microsoft::WRL::ComPtr<ITypeInfo> info;
        TYPEATTR* attributes = nullptr;
        HRESULT hr = library->GetTypeInfo(index, &info);
        if (SUCCEEDED(hr)) hr = info->GetTypeAttr(&attributes);
        if (FAILED(hr)) return hr;
        if (attributes->typekind == TKIND_COCLASS)
            classes->push_back({Name(info.Get()), attributes->guid,
                                Implemented(info.Get(), *attributes, IMPLTYPEFLAG_FDEFAULT),
                                Implemented(info.Get(), *attributes, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)});
        info->ReleaseTypeAttr(attributes);
    }
    return S_OK;
}

// A class as a client's own list names it; `source` is null for a class without events.
struct ListedClass {
    const wchar_t* name;
    const CLSID* clsid;
    const IID* defaultInterface;
    const IID* source;
};

// How `listed` differs from the classes of `library`, one line a difference: a class of the
// library missing from the list, a listed class that the library lacks, or another CLSID, default
// interface or source interface. Empty when the list is the library's.
inline std::vector<std::wstring> ClassListDifferences(ITypeLib* library, std::span<const ListedClass> listed) {
    std::vector<Coclass> classes;
    if (HRESULT hr = ReadCoclasses(library, &classes); FAILED(hr)) return {L"the library's classes cannot be read"};
    auto find = [&](const std::wstring& name) -> const ListedClass* {
        for (const ListedClass& c : listed)
            if (name == c.name) return &c;
        return nullptr;
    };
    std::vector<std::wstring> differences;
    for (const Coclass& c : classes) {
        const ListedClass* row = find(c.name);
        if (!row) {
            differences.push_back(c.name + L": a class of the library that the list lacks");
            continue;
        }
        if (!IsEqualCLSID(c.clsid, *row->clsid)) differences.push_back(c.name + L": another CLSID");
        if (!IsEqualIID(c.defaultInterface.iid, *row->defaultInterface))
            differences.push_back(c.name + L": another default interface than " + c.defaultInterface.name);
        if (!IsEqualIID(c.source.iid, row->source ? *row->source : GUID_NULL))
            differences.push_back(c.name + L": another source interface than " +
                                  (c.source.name.empty() ? L"none" : c.source.name));
    }
    for (const ListedClass& row : listed) {
        bool inLibrary = false;
        for (const Coclass& c : classes) inLibrary = inLibrary || c.name == row.name;
        if (!inLibrary) differences.push_back(std::wstring(row.name) + L": listed, but not a class of the library");
    }
    return differences;
}

}  // namespace typelib
