#include "component/object.h"

#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace vantor {

namespace {

bool IsMissing(const VARIANTARG& argument) {
    return V_VT(&argument) == VT_ERROR && V_ERROR(&argument) == DISP_E_PARAMNOTFOUND;
}

// The type that a by-reference parameter points at, an enumeration being its 32-bit integer;
// VT_EMPTY when it is of a kind that the arguments are not converted to.
VARTYPE PointedType(ITypeInfo* info, const TYPEDESC& parameter) {
    if (parameter.vt != VT_PTR || !parameter.lptdesc) return VT_EMPTY;
    const TYPEDESC& pointed = *parameter.lptdesc;
    if (pointed.vt != VT_USERDEFINED) {
        switch (pointed.vt) {
        case VT_BSTR:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_BOOL:
        case VT_UI1:
            return pointed.vt;
        default:
            return VT_EMPTY;  // a VARIANT, an object or an array is passed as given
        }
    }
    ComPtr<ITypeInfo> referenced;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetRefTypeInfo(pointed.hreftype, &referenced)) || FAILED(referenced->GetTypeAttr(&attr)))
        return VT_EMPTY;
    const VARTYPE type = attr->typekind == TKIND_ENUM ? VT_I4 : VT_EMPTY;
    referenced->ReleaseTypeAttr(attr);
    return type;
}

}  // namespace

HRESULT DispatchArguments::Prepare(ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* given, DISPPARAMS** prepared,
                                   UINT* badArgument) {
    *prepared = given;
    if (!given || !(flags & DISPATCH_METHOD) || given->cNamedArgs > given->cArgs ||
        (given->cNamedArgs != 0 && !given->rgdispidNamedArgs))
        return S_OK;  // DispInvoke answers for malformed parameters
    ComPtr<ITypeInfo2> info2;
    UINT index = 0;
    if (FAILED(info->QueryInterface(IID_PPV_ARGS(&info2))) ||
        FAILED(info2->GetFuncIndexOfMemId(member, INVOKE_FUNC, &index)))
        return S_OK;  // DispInvoke answers for an unknown member
    FUNCDESC* function = nullptr;
    if (FAILED(info->GetFuncDesc(index, &function))) return S_OK;

    UINT visible = static_cast<UINT>(function->cParams);
    if (visible > 0 && (function->lprgelemdescParam[visible - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL)) --visible;
    if (visible > kMost || given->cArgs > visible) {
        info->ReleaseFuncDesc(function);
        return S_OK;  // DispInvoke answers for a wrong argument count
    }

    // The argument of each parameter and its index in `given`: the positional arguments (listed
    // last first) and then the named ones, which a completed call passes by position.
    HRESULT hr = S_OK;
    const VARIANTARG* byParameter[kMost] = {};
    UINT indexOf[kMost] = {};
    const UINT positional = given->cArgs - given->cNamedArgs;
    for (UINT p = 0; p < positional; ++p) {
        indexOf[p] = given->cArgs - 1 - p;
        byParameter[p] = &given->rgvarg[indexOf[p]];
    }
    for (UINT n = 0; n < given->cNamedArgs && SUCCEEDED(hr); ++n) {
        const DISPID p = given->rgdispidNamedArgs[n];
        if (p < 0 || static_cast<UINT>(p) >= visible || byParameter[p]) {
            hr = DISP_E_PARAMNOTFOUND;
            if (badArgument) *badArgument = n;
            break;
        }
        indexOf[p] = n;
        byParameter[p] = &given->rgvarg[n];
    }

    bool changed = false;
    for (UINT p = 0; p < visible && SUCCEEDED(hr); ++p) {
        const ELEMDESC& parameter = function->lprgelemdescParam[p];
        const UINT position = indexOf[p];
        VARIANTARG& slot = arguments_[visible - 1 - p];
        const VARIANTARG* argument = byParameter[p] && !IsMissing(*byParameter[p]) ? byParameter[p] : nullptr;
        const VARTYPE type = PointedType(info, parameter.tdesc);
        const bool hasDefault = (parameter.paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT) &&
                                parameter.paramdesc.pparamdescex;

        if (argument && (type == VT_EMPTY || V_VT(argument) == (VT_BYREF | type))) {
            slot = *argument;  // by value, or a reference of the declared type: as given
            continue;
        }
        if (!argument && !(parameter.paramdesc.wParamFlags & PARAMFLAG_FOPT) && !hasDefault) {
            hr = DISP_E_BADPARAMCOUNT;  // a parameter that must be given
            break;
        }
        if (!argument && !(type != VT_EMPTY && hasDefault)) {
            V_VT(&slot) = VT_ERROR;
            V_ERROR(&slot) = DISP_E_PARAMNOTFOUND;
            continue;
        }
        // A temporary of the declared type, from the argument (dereferenced) or from the default.
        const VARIANT* source = argument ? argument : &parameter.paramdesc.pparamdescex->varDefaultValue;
        if (V_VT(source) == (VT_BYREF | VT_VARIANT)) source = V_VARIANTREF(source);
        Variant& value = values_[held_++];
        if (!source || V_VT(source) == VT_NULL ||
            FAILED(VariantChangeType(&value, const_cast<VARIANT*>(source), 0, type))) {
            hr = DISP_E_TYPEMISMATCH;
            if (badArgument && argument) *badArgument = position;
            break;
        }
        V_VT(&slot) = static_cast<VARTYPE>(VT_BYREF | type);
        V_BYREF(&slot) = &value.bstrVal;  // every member of the value union starts here
        changed = true;
    }
    info->ReleaseFuncDesc(function);
    if (FAILED(hr) || !changed) return hr;  // unchanged: named arguments stay named
    completed_ = DISPPARAMS{arguments_, nullptr, visible, 0};
    *prepared = &completed_;
    return S_OK;
}

HRESULT ToException(HRESULT hr, EXCEPINFO* exception) {
    if (SUCCEEDED(hr) || hr == DISP_E_EXCEPTION || HRESULT_FACILITY(hr) == FACILITY_DISPATCH || !exception) return hr;
    *exception = EXCEPINFO{};
    exception->scode = hr;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetSource(&exception->bstrSource);
        info->GetDescription(&exception->bstrDescription);
        info->GetHelpFile(&exception->bstrHelpFile);
        info->GetHelpContext(&exception->dwHelpContext);
    }
    return DISP_E_EXCEPTION;
}

}  // namespace vantor
