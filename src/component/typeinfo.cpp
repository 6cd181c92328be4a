#include "component/typeinfo.h"

#include <new>
#include <vector>

#include "component/module.h"

namespace vantor {

namespace {

struct Entry {
    GUID guid;
    ITypeInfo* info;
};

struct Library {
    HRESULT status = E_UNEXPECTED;
    WORD major = 0, minor = 0;
    std::vector<Entry> entries;
};

// Loaded on first use with every entry's ITypeInfo, and kept for the life of the process:
// releasing them when the DLL unloads would be a COM call under the loader lock.
const Library& TheLibrary() {
    static const Library library = [] {
        Library loaded;
        wchar_t path[MAX_PATH];
        ITypeLib* lib = nullptr;
        loaded.status = module::FilePath(path);
        if (SUCCEEDED(loaded.status)) loaded.status = LoadTypeLibEx(path, REGKIND_NONE, &lib);
        if (FAILED(loaded.status)) return loaded;
        TLIBATTR* attributes = nullptr;
        if (FAILED(loaded.status = lib->GetLibAttr(&attributes))) {
            lib->Release();
            return loaded;
        }
        loaded.major = attributes->wMajorVerNum;
        loaded.minor = attributes->wMinorVerNum;
        lib->ReleaseTLibAttr(attributes);
        for (UINT i = 0, count = lib->GetTypeInfoCount(); i < count; ++i) {
            ITypeInfo* info = nullptr;
            TYPEATTR* attr = nullptr;
            if (FAILED(loaded.status = lib->GetTypeInfo(i, &info))) break;
            if (FAILED(loaded.status = info->GetTypeAttr(&attr))) break;
            GUID guid = attr->guid;
            info->ReleaseTypeAttr(attr);
            // The interface half of a dual interface is the one that DispInvoke needs.
            HREFTYPE dual = 0;
            ITypeInfo* vtable = nullptr;
            if (SUCCEEDED(info->GetRefTypeOfImplType(-1, &dual)) && SUCCEEDED(info->GetRefTypeInfo(dual, &vtable))) {
                info->Release();
                info = vtable;
            }
            try {
                loaded.entries.push_back({guid, info});
            } catch (const std::bad_alloc&) {
                // The next call tries again: nothing of this attempt may stay behind.
                info->Release();
                for (const Entry& entry : loaded.entries) entry.info->Release();
                lib->Release();
                throw;
            }
        }
        lib->Release();
        return loaded;
    }();
    return library;
}

// The library, or E_OUTOFMEMORY when it could not be loaded for lack of memory (the next call
// tries again).
HRESULT Loaded(const Library** library) {
    try {
        *library = &TheLibrary();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return (*library)->status;
}

}  // namespace

HRESULT TypeLibraryVersion(WORD* major, WORD* minor) {
    const Library* library = nullptr;
    HRESULT hr = Loaded(&library);
    if (FAILED(hr)) return hr;
    *major = library->major;
    *minor = library->minor;
    return S_OK;
}

HRESULT TypeInfoOf(REFGUID guid, ITypeInfo** info) {
    *info = nullptr;
    const Library* loaded = nullptr;
    HRESULT hr = Loaded(&loaded);
    if (FAILED(hr)) return hr;
    const Library& library = *loaded;
    if (FAILED(library.status)) return library.status;
    for (const Entry& entry : library.entries) {
        if (IsEqualGUID(entry.guid, guid)) {
            *info = entry.info;
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace vantor
