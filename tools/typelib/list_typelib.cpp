// Lists what a type library declares, one tab-separated line an item, for checks of client code
// that names the library's classes, members, events and enumeration values:
//   library   <name> <LIBID> <major.minor>
//   coclass   <name> <CLSID> <default interface> <source interface>
//   interface <name> <IID> dual|dispatch|vtable
//   member    <interface> <name> <DISPID in hexadecimal> <parameters> method|get|put|putref
//   enum      <name>
//   value     <enumeration> <name> <value>
// Usage: list_typelib <file.tlb> <output.tsv>
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "typelib/type_library.h"

namespace {

using Microsoft::WRL::ComPtr;
using typelib::Name;

std::wstring Guid(REFGUID guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// An implemented interface's name, "-" for none.
std::wstring Listed(const typelib::Interface& implemented) {
    return implemented.name.empty() ? L"-" : implemented.name;
}

void ListFunctions(FILE* out, ITypeInfo* info, const TYPEATTR* attributes, const std::wstring& owner) {
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(i, &function))) continue;
        // Members of IUnknown and IDispatch, which a dual interface derives, are not the library's.
        if (!(function->wFuncFlags & FUNCFLAG_FRESTRICTED)) {
            const wchar_t* kind = function->invkind == INVOKE_PROPERTYGET      ? L"get"
                                  : function->invkind == INVOKE_PROPERTYPUT    ? L"put"
                                  : function->invkind == INVOKE_PROPERTYPUTREF ? L"putref"
                                                                               : L"method";
            // A retval parameter is the result, not an argument.
            int arguments = function->cParams;
            if (arguments > 0 && (function->lprgelemdescParam[arguments - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL))
                --arguments;
            if (function->invkind != INVOKE_FUNC && function->invkind != INVOKE_PROPERTYGET) --arguments;
            fwprintf(out, L"member\t%ls\t%ls\t0x%08lX\t%d\t%ls\n", owner.c_str(), Name(info, function->memid).c_str(),
                     static_cast<unsigned long>(function->memid), arguments, kind);
        }
        info->ReleaseFuncDesc(function);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: list_typelib <file.tlb> <output.tsv>\n");
        return 2;
    }
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(argv[1], REGKIND_NONE, &library);
    if (FAILED(hr)) {
        fwprintf(stderr, L"list_typelib: %ls cannot be loaded: 0x%08lX\n", argv[1], static_cast<unsigned long>(hr));
        return 1;
    }
    FILE* out = _wfopen(argv[2], L"w");
    if (!out) {
        fwprintf(stderr, L"list_typelib: %ls cannot be written\n", argv[2]);
        return 1;
    }
    TLIBATTR* libraryAttributes = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&libraryAttributes))) {
        BSTR name = nullptr;
        library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
        fwprintf(out, L"library\t%ls\t%ls\t%u.%u\n", name ? name : L"", Guid(libraryAttributes->guid).c_str(),
                 libraryAttributes->wMajorVerNum, libraryAttributes->wMinorVerNum);
        SysFreeString(name);
        library->ReleaseTLibAttr(libraryAttributes);
    }
    for (UINT index = 0; index < library->GetTypeInfoCount(); ++index) {
        ComPtr<ITypeInfo> info;
        if (FAILED(library->GetTypeInfo(index, &info))) continue;
        TYPEATTR* attributes = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attributes))) {
            const std::wstring name = Name(info.Get());
            switch (attributes->typekind) {
            case TKIND_COCLASS:
                fwprintf(out, L"coclass\t%ls\t%ls\t%ls\t%ls\n", name.c_str(), Guid(attributes->guid).c_str(),
                         Listed(typelib::Implemented(info.Get(), *attributes, IMPLTYPEFLAG_FDEFAULT)).c_str(),
                         Listed(typelib::Implemented(info.Get(), *attributes,
                                                     IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
                             .c_str());
                break;
            case TKIND_INTERFACE:
            case TKIND_DISPATCH:
                fwprintf(out, L"interface\t%ls\t%ls\t%ls\n", name.c_str(), Guid(attributes->guid).c_str(),
                         (attributes->wTypeFlags & TYPEFLAG_FDUAL) != 0 ? L"dual"
                         : attributes->typekind == TKIND_DISPATCH       ? L"dispatch"
                                                                        : L"vtable");
                ListFunctions(out, info.Get(), attributes, name);
                break;
            case TKIND_ENUM:
                fwprintf(out, L"enum\t%ls\n", name.c_str());
                for (UINT i = 0; i < attributes->cVars; ++i) {
                    VARDESC* variable = nullptr;
                    if (FAILED(info->GetVarDesc(i, &variable))) continue;
                    VARIANT value;
                    VariantInit(&value);
                    if (variable->varkind == VAR_CONST &&
                        SUCCEEDED(VariantChangeType(&value, variable->lpvarValue, 0, VT_I4)))
                        fwprintf(out, L"value\t%ls\t%ls\t%ld\n", name.c_str(),
                                 Name(info.Get(), variable->memid).c_str(), V_I4(&value));
                    info->ReleaseVarDesc(variable);
                }
                break;
            default:
                break;
            }
            info->ReleaseTypeAttr(attributes);
        }
    }
    fclose(out);
    return 0;
}
