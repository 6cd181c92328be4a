// Rebuilds VantorSDK's type library from the one widl makes, into the form that is stored in
// VantorSDK.dll. widl keeps everything that clients bind to (GUIDs, members, DISPIDs, types) but
// it orders the entries its own way and cannot express a few attributes, so this tool copies every
// entry through ICreateTypeLib2 in the published order and adds what widl leaves out:
//   - version 1.0 on every class and interface;
//   - nonextensible on the event dispinterfaces;
//   - the default value "" of the optional FPFilter argument of FPVerificationFilter.
// Wine's writer stores a pure dispinterface as one that wraps IDispatch (its base named in the
// record, its vtable size with IDispatch's seven slots), so a reader lists IDispatch's methods
// among the events. The tool then writes those two fields as widl and MIDL do: no wrapped
// interface (a dispinterface derives from the library's IDispatch reference) and a vtable size
// of its own members.
// Dual interfaces are created as TKIND_INTERFACE with TYPEFLAG_FDUAL, so that the dispatch half
// is derived from the interface, as with every other dual interface.
//
// Usage: rebuild_typelib <widl.tlb> <out.tlb>
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/public_classes.h"
#include "typelib/type_library.h"

namespace {

using Microsoft::WRL::ComPtr;

// The enumerations, after the classes and their interfaces; a new one goes at the end.
const wchar_t* const kEnumerationOrder[] = {
    L"RegistrationStatus", L"StatusConnection", L"VerificationStatus",
    L"FingerNumber",       L"DeviceStatus",     L"FPImageStatus",
};

struct Failure {
    HRESULT hr;
    std::wstring what;
};

void check(HRESULT hr, const std::wstring& what) {
    if (FAILED(hr)) throw Failure{hr, what};
}

std::wstring nameOf(ITypeInfo* info) {
    std::wstring name = typelib::Name(info);
    if (name.empty()) throw Failure{E_UNEXPECTED, L"an entry without a name"};
    return name;
}

// The name of the widl library's entry with this GUID.
std::wstring nameOf(ITypeLib* library, REFGUID guid) {
    ComPtr<ITypeInfo> info;
    check(library->GetTypeInfoOfGuid(guid, &info), L"an interface of the class list in the widl library");
    return nameOf(info.Get());
}

// The published order of the library's entries: each class's dual interface followed by the
// class, in the order of the class list (src/component/public_classes.h); then the classes' event
// interfaces in the same order; then the enumerations.
std::vector<std::wstring> PublishedOrder(ITypeLib* source) {
    std::vector<std::wstring> order;
    for (const vantor::PublicClass& c : vantor::kPublicClasses) {
        order.push_back(nameOf(source, *c.dual));
        order.push_back(c.name);
    }
    for (const vantor::PublicClass& c : vantor::kPublicClasses)
        if (c.events) order.push_back(nameOf(source, *c.events));
    order.insert(order.end(), std::begin(kEnumerationOrder), std::end(kEnumerationOrder));
    return order;
}

class Rebuilder {
public:
    Rebuilder(ITypeLib* source, ICreateTypeLib2* target) : source_(source), target_(target) {}

    void run() {
        TLIBATTR* libAttr = nullptr;
        check(source_->GetLibAttr(&libAttr), L"GetLibAttr");
        BSTR libName = nullptr;
        check(source_->GetDocumentation(-1, &libName, nullptr, nullptr, nullptr), L"library name");
        check(target_->SetName(libName), L"SetName");
        check(target_->SetGuid(libAttr->guid), L"SetGuid");
        check(target_->SetVersion(libAttr->wMajorVerNum, libAttr->wMinorVerNum), L"SetVersion");
        check(target_->SetLcid(libAttr->lcid), L"SetLcid");
        SysFreeString(libName);
        source_->ReleaseTLibAttr(libAttr);

        UINT count = source_->GetTypeInfoCount();
        for (UINT i = 0; i < count; ++i) {
            ComPtr<ITypeInfo> info;
            check(source_->GetTypeInfo(i, &info), L"GetTypeInfo");
            sources_[nameOf(info.Get())] = info;
        }
        const std::vector<std::wstring> order = PublishedOrder(source_);
        // A class of the IDL missing from the class list, or a new enumeration, stops the build here.
        if (sources_.size() != order.size())
            throw Failure{E_FAIL,
                          L"placing the widl library's entries (one that is neither an interface of a class of "
                          L"src/component/public_classes.h nor in kEnumerationOrder)"};

        // Create every entry first, so that references between them can be resolved in any order.
        for (const std::wstring& name : order) {
            ITypeInfo* info = sourceOf(name);
            TYPEATTR* attr = nullptr;
            check(info->GetTypeAttr(&attr), L"GetTypeAttr");
            TYPEKIND kind = attr->typekind;
            if (kind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL)) kind = TKIND_INTERFACE;
            info->ReleaseTypeAttr(attr);
            ComPtr<ICreateTypeInfo> created;
            check(target_->CreateTypeInfo(const_cast<LPOLESTR>(name.c_str()), kind, &created),
                  L"CreateTypeInfo " + name);
            created_[name] = created;
        }
        for (const std::wstring& name : order) fill(name);
        for (const std::wstring& name : order) check(created_[name]->LayOut(), L"LayOut " + name);
        check(target_->SaveAllChanges(), L"SaveAllChanges");
    }

private:
    ITypeInfo* sourceOf(const std::wstring& name) {
        auto it = sources_.find(name);
        if (it == sources_.end()) throw Failure{TYPE_E_ELEMENTNOTFOUND, L"no entry " + name};
        return it->second.Get();
    }

    // The reference that `into` needs to name the type that `from` names with `href`.
    HREFTYPE mapRef(ITypeInfo* from, HREFTYPE href, ICreateTypeInfo* into) {
        ComPtr<ITypeInfo> target;
        check(from->GetRefTypeInfo(href, &target), L"GetRefTypeInfo");
        std::wstring name = nameOf(target.Get());
        auto it = created_.find(name);
        if (it != created_.end()) check(it->second.As(&target), L"QueryInterface ITypeInfo");
        HREFTYPE mapped = 0;
        check(into->AddRefTypeInfo(target.Get(), &mapped), L"AddRefTypeInfo " + name);
        return mapped;
    }

    // Copies a type description, remapping user-defined types; storage lives in `keep`.
    TYPEDESC mapType(const TYPEDESC& desc, ITypeInfo* from, ICreateTypeInfo* into,
                     std::vector<std::unique_ptr<TYPEDESC>>& keep) {
        TYPEDESC copy = desc;
        if (desc.vt == VT_PTR || desc.vt == VT_SAFEARRAY) {
            keep.push_back(std::make_unique<TYPEDESC>(mapType(*desc.lptdesc, from, into, keep)));
            copy.lptdesc = keep.back().get();
        } else if (desc.vt == VT_USERDEFINED) {
            copy.hreftype = mapRef(from, desc.hreftype, into);
        }
        return copy;
    }

    void deriveFromIDispatch(ICreateTypeInfo* into) {
        ComPtr<ITypeLib> stdole;
        check(LoadRegTypeLib(IID_StdOle, 2, 0, LOCALE_NEUTRAL, &stdole), L"LoadRegTypeLib stdole2");
        ComPtr<ITypeInfo> dispatch;
        check(stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatch), L"IDispatch type info");
        HREFTYPE href = 0;
        check(into->AddRefTypeInfo(dispatch.Get(), &href), L"AddRefTypeInfo IDispatch");
        check(into->AddImplType(0, href), L"AddImplType IDispatch");
    }

    void copyFunctions(ITypeInfo* from, ICreateTypeInfo* into, const std::wstring& entry) {
        TYPEATTR* attr = nullptr;
        check(from->GetTypeAttr(&attr), L"GetTypeAttr");
        WORD functions = attr->cFuncs;
        from->ReleaseTypeAttr(attr);
        for (WORD f = 0; f < functions; ++f) {
            FUNCDESC* func = nullptr;
            check(from->GetFuncDesc(f, &func), L"GetFuncDesc");
            std::vector<std::unique_ptr<TYPEDESC>> keep;
            std::vector<ELEMDESC> params(func->lprgelemdescParam, func->lprgelemdescParam + func->cParams);
            std::vector<PARAMDESCEX> defaults(params.size());
            BSTR names[32] = {};
            UINT nameCount = 0;
            check(from->GetNames(func->memid, names, 32, &nameCount), L"GetNames");
            // propput members carry no name for their value argument.
            std::wstring member(names[0], SysStringLen(names[0]));
            for (size_t p = 0; p < params.size(); ++p) {
                params[p].tdesc = mapType(params[p].tdesc, from, into, keep);
                if (entry == L"_clsFPVerification" && member == L"FPVerificationFilter" && p == 0) {
                    defaults[p].cBytes = sizeof(PARAMDESCEX);
                    V_VT(&defaults[p].varDefaultValue) = VT_BSTR;
                    V_BSTR(&defaults[p].varDefaultValue) = SysAllocString(L"");
                    params[p].paramdesc.wParamFlags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
                    params[p].paramdesc.pparamdescex = &defaults[p];
                } else {
                    params[p].paramdesc.pparamdescex = nullptr;
                    params[p].paramdesc.wParamFlags &= ~PARAMFLAG_FHASDEFAULT;
                }
            }
            FUNCDESC copy = *func;
            copy.lprgelemdescParam = params.empty() ? nullptr : params.data();
            copy.elemdescFunc.tdesc = mapType(func->elemdescFunc.tdesc, from, into, keep);
            copy.lprgscode = nullptr;
            copy.cScodes = 0;
            check(into->AddFuncDesc(f, &copy), L"AddFuncDesc " + entry + L"." + member);
            check(into->SetFuncAndParamNames(f, names, nameCount), L"SetFuncAndParamNames " + member);
            for (UINT n = 0; n < nameCount; ++n) SysFreeString(names[n]);
            for (auto& d : defaults) VariantClear(&d.varDefaultValue);
            from->ReleaseFuncDesc(func);
        }
    }

    void copyConstants(ITypeInfo* from, ICreateTypeInfo* into) {
        TYPEATTR* attr = nullptr;
        check(from->GetTypeAttr(&attr), L"GetTypeAttr");
        WORD vars = attr->cVars;
        from->ReleaseTypeAttr(attr);
        for (WORD v = 0; v < vars; ++v) {
            VARDESC* var = nullptr;
            check(from->GetVarDesc(v, &var), L"GetVarDesc");
            std::vector<std::unique_ptr<TYPEDESC>> keep;
            VARDESC copy = *var;
            copy.elemdescVar.tdesc = mapType(var->elemdescVar.tdesc, from, into, keep);
            copy.elemdescVar.paramdesc.pparamdescex = nullptr;
            check(into->AddVarDesc(v, &copy), L"AddVarDesc");
            BSTR name = nullptr;
            UINT got = 0;
            check(from->GetNames(var->memid, &name, 1, &got), L"GetNames");
            check(into->SetVarName(v, name), L"SetVarName");
            SysFreeString(name);
            from->ReleaseVarDesc(var);
        }
    }

    void copyImplementedTypes(ITypeInfo* from, ICreateTypeInfo* into, WORD count) {
        for (UINT i = 0; i < count; ++i) {
            HREFTYPE href = 0;
            check(from->GetRefTypeOfImplType(i, &href), L"GetRefTypeOfImplType");
            INT flags = 0;
            check(from->GetImplTypeFlags(i, &flags), L"GetImplTypeFlags");
            check(into->AddImplType(i, mapRef(from, href, into)), L"AddImplType");
            check(into->SetImplTypeFlags(i, flags), L"SetImplTypeFlags");
        }
    }

    void fill(const std::wstring& name) {
        ITypeInfo* from = sourceOf(name);
        ICreateTypeInfo* into = created_[name].Get();
        TYPEATTR* attr = nullptr;
        check(from->GetTypeAttr(&attr), L"GetTypeAttr");
        TYPEATTR a = *attr;
        from->ReleaseTypeAttr(attr);

        check(into->SetGuid(a.guid), L"SetGuid " + name);
        WORD flags = a.wTypeFlags;
        switch (a.typekind) {
        case TKIND_DISPATCH:
            check(into->SetVersion(1, 0), L"SetVersion " + name);
            if (flags & TYPEFLAG_FDUAL) {
                // The interface half holds the vtable members.
                HREFTYPE href = 0;
                check(from->GetRefTypeOfImplType(-1, &href), L"dual interface half of " + name);
                ComPtr<ITypeInfo> vtable;
                check(from->GetRefTypeInfo(href, &vtable), L"GetRefTypeInfo dual " + name);
                check(into->SetTypeFlags(flags | TYPEFLAG_FOLEAUTOMATION), L"SetTypeFlags " + name);
                deriveFromIDispatch(into);
                copyFunctions(vtable.Get(), into, name);
            } else {
                check(into->SetTypeFlags(flags | TYPEFLAG_FNONEXTENSIBLE), L"SetTypeFlags " + name);
                deriveFromIDispatch(into);
                copyFunctions(from, into, name);
            }
            break;
        case TKIND_COCLASS:
            check(into->SetVersion(1, 0), L"SetVersion " + name);
            // Flags after the implemented types: Wine marks a coclass dispatchable when its flags are
            // set before it implements a dual interface.
            copyImplementedTypes(from, into, a.cImplTypes);
            check(into->SetTypeFlags(flags), L"SetTypeFlags " + name);
            break;
        case TKIND_ENUM:
            check(into->SetVersion(a.wMajorVerNum, a.wMinorVerNum), L"SetVersion " + name);
            check(into->SetTypeFlags(flags), L"SetTypeFlags " + name);
            check(into->SetAlignment(a.cbAlignment), L"SetAlignment " + name);
            copyConstants(from, into);
            break;
        default:
            throw Failure{E_UNEXPECTED, L"unexpected kind of entry " + name};
        }
    }

    ITypeLib* source_;
    ICreateTypeLib2* target_;
    std::map<std::wstring, ComPtr<ITypeInfo>> sources_;
    std::map<std::wstring, ComPtr<ICreateTypeInfo>> created_;
};

// The saved file's layout (MSFT): a header, one offset per entry, a segment directory whose first
// segment holds the entries' fixed-size records.
void FixDispinterfaceRecords(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw Failure{HRESULT_FROM_WIN32(GetLastError()), L"open the saved library"};
    std::vector<unsigned char> bytes(GetFileSize(file, nullptr));
    DWORD done = 0;
    BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
    auto readInt = [&](size_t at) {
        if (at + 4 > bytes.size()) throw Failure{E_UNEXPECTED, L"saved library is truncated"};
        int32_t v;
        memcpy(&v, &bytes[at], 4);
        return v;
    };
    try {
        if (!ok || readInt(0) != 0x5446534D) throw Failure{E_UNEXPECTED, L"saved library is not MSFT"};
        if (readInt(0x4c) == -1) throw Failure{E_UNEXPECTED, L"saved library has no IDispatch reference"};
        const int32_t entries = readInt(0x20);
        const size_t offsets = 0x54 + ((readInt(0x14) & 0x100) ? 4 : 0);
        const size_t records = static_cast<size_t>(readInt(offsets + 4 * entries));  // first segment
        for (int32_t i = 0; i < entries; ++i) {
            size_t base = records + static_cast<size_t>(readInt(offsets + 4 * i));
            int32_t kind = readInt(base) & 0xF, flags = readInt(base + 0x30);
            if (kind != TKIND_DISPATCH || (flags & TYPEFLAG_FDUAL)) continue;
            uint16_t functions = static_cast<uint16_t>(readInt(base + 0x18) & 0xFFFF);
            int16_t size = static_cast<int16_t>(functions * sizeof(void*));
            const int32_t noWrappedInterface = -1;
            memcpy(&bytes[base + 0x4e], &size, 2);
            memcpy(&bytes[base + 0x54], &noWrappedInterface, 4);
        }
    } catch (...) {
        CloseHandle(file);
        throw;
    }
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
    CloseHandle(file);
    if (!ok) throw Failure{HRESULT_FROM_WIN32(GetLastError()), L"write the saved library"};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: rebuild_typelib <widl.tlb> <out.tlb>\n");
        return 2;
    }
    CoInitialize(nullptr);
    int status = 0;
    try {
        ComPtr<ITypeLib> source;
        check(LoadTypeLibEx(argv[1], REGKIND_NONE, &source), L"LoadTypeLibEx");
        DeleteFileW(argv[2]);
        ComPtr<ICreateTypeLib2> target;
        // The library is made for the platform this tool was built for: the build tree's.
        check(CreateTypeLib2(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32, argv[2], &target), L"CreateTypeLib2");
        Rebuilder(source.Get(), target.Get()).run();
        target.Reset();  // the file is written when the last reference goes
        FixDispinterfaceRecords(argv[2]);
    } catch (const Failure& failure) {
        fwprintf(stderr, L"rebuild_typelib: %ls failed (0x%08lx)\n", failure.what.c_str(),
                 static_cast<unsigned long>(failure.hr));
        DeleteFileW(argv[2]);
        status = 1;
    }
    CoUninitialize();
    return status;
}
