// Writes the assembly manifest that lets an application use a COM DLL without registration,
// from the type library inside the DLL and the DLL's version resource:
//   make_manifest.exe <dll> <x86|amd64> <output>
// One comClass for each creatable class (ProgID = library name + "." + class name, apartment
// threaded, as the DLL registers them), the type library, and every interface of the library
// marshalled through the type library (dispatch interfaces through the IDispatch marshaller),
// as registering the type library would have it.
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>
#include <vector>

#include "typelib/type_library.h"

namespace {

constexpr wchar_t kDispatchProxy[] = L"{00020420-0000-0000-C000-000000000046}";     // PSDispatch
constexpr wchar_t kTypeLibraryProxy[] = L"{00020424-0000-0000-C000-000000000046}";  // PSOAInterface

std::wstring GuidText(REFGUID guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// The file version of the version resource as a.b.c.d.
bool FileVersion(const wchar_t* dll, std::wstring* version) {
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(dll, &ignored);
    if (!size) return false;
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(dll, 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info)
        return false;
    *version = std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
               L"." + std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
               std::to_wstring(LOWORD(info->dwFileVersionLS));
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fwprintf(stderr, L"usage: make_manifest <dll> <x86|amd64> <output>\n");
        return 2;
    }
    const wchar_t* dll = argv[1];
    const std::wstring architecture = argv[2];
    std::wstring version;
    if (!FileVersion(dll, &version)) {
        fwprintf(stderr, L"make_manifest: %ls has no version resource\n", dll);
        return 1;
    }
    Microsoft::WRL::ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(dll, REGKIND_NONE, &library);
    if (FAILED(hr)) {
        fwprintf(stderr, L"make_manifest: no type library in %ls (0x%08lX)\n", dll, static_cast<unsigned long>(hr));
        return 1;
    }
    TLIBATTR* attributes = nullptr;
    library->GetLibAttr(&attributes);
    const std::wstring libid = GuidText(attributes->guid);
    const std::wstring libraryVersion = std::to_wstring(attributes->wMajorVerNum) + L"." +
                                        std::to_wstring(attributes->wMinorVerNum);
    library->ReleaseTLibAttr(attributes);
    BSTR libraryName = nullptr;
    library->GetDocumentation(-1, &libraryName, nullptr, nullptr, nullptr);
    const std::wstring name = libraryName ? libraryName : L"";
    SysFreeString(libraryName);
    std::wstring fileName = dll;
    fileName = fileName.substr(fileName.find_last_of(L"\\/") + 1);

    std::wstring classes, interfaces;
    for (UINT i = 0, count = library->GetTypeInfoCount(); i < count; ++i) {
        Microsoft::WRL::ComPtr<ITypeInfo> info;
        TYPEATTR* type = nullptr;
        if (FAILED(library->GetTypeInfo(i, &info)) || FAILED(info->GetTypeAttr(&type))) {
            fwprintf(stderr, L"make_manifest: entry %u of the type library cannot be read\n", i);
            return 1;
        }
        const std::wstring entry = typelib::Name(info.Get()), guid = GuidText(type->guid);
        if (type->typekind == TKIND_COCLASS && (type->wTypeFlags & TYPEFLAG_FCANCREATE)) {
            classes += L"    <comClass clsid=\"" + guid + L"\" progid=\"" + name + L"." + entry +
                       L"\" threadingModel=\"Apartment\" tlbid=\"" + libid + L"\" description=\"" + entry + L"\"/>\n";
        } else if (type->typekind == TKIND_DISPATCH || type->typekind == TKIND_INTERFACE) {
            // A dual interface is marshalled through its vtable, a pure dispatch interface through
            // IDispatch.
            const bool pureDispatch = type->typekind == TKIND_DISPATCH && !(type->wTypeFlags & TYPEFLAG_FDUAL);
            interfaces += L"  <comInterfaceExternalProxyStub name=\"" + entry + L"\" iid=\"" + guid +
                          L"\" proxyStubClsid32=\"" + (pureDispatch ? kDispatchProxy : kTypeLibraryProxy) +
                          L"\" tlbid=\"" + libid + L"\"/>\n";
        }
        info->ReleaseTypeAttr(type);
    }

    FILE* out = _wfopen(argv[3], L"wb");
    if (!out) {
        fwprintf(stderr, L"make_manifest: cannot write %ls\n", argv[3]);
        return 1;
    }
    const std::wstring text =
        L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        L"<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
        L"  <assemblyIdentity type=\"win32\" name=\"" +
        name + L"\" version=\"" + version + L"\" processorArchitecture=\"" + architecture +
        L"\"/>\n"
        L"  <file name=\"" +
        fileName + L"\">\n" + classes + L"    <typelib tlbid=\"" + libid + L"\" version=\"" + libraryVersion +
        L"\" helpdir=\"\"/>\n  </file>\n" + interfaces + L"</assembly>\n";
    // Every character above is ASCII: names in a type library are identifiers.
    std::string bytes(text.begin(), text.end());
    bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
