#include "component/object.h"

#include <wrl/client.h>

#include <iterator>

using Microsoft::WRL::ComPtr;

namespace vantor {

namespace {

bool IsMissing(const VARIANTARG& argument) {
    return V_VT(&argument) == VT_ERROR && V_ERROR(&argument) == DISP_E_PARAMNOTFOUND;
}

}  // namespace

OptionalArguments::~OptionalArguments() {
    for (UINT i = 0; i < supplied_; ++i) VariantClear(&defaults_[i]);
}

DISPPARAMS* OptionalArguments::Complete(ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* given) {
    if (!given || !(flags & DISPATCH_METHOD) || given->cNamedArgs != 0) return given;
    ComPtr<ITypeInfo2> info2;
    UINT index = 0;
    if (FAILED(info->QueryInterface(IID_PPV_ARGS(&info2))) ||
        FAILED(info2->GetFuncIndexOfMemId(member, INVOKE_FUNC, &index)))
        return given;
    FUNCDESC* function = nullptr;
    if (FAILED(info->GetFuncDesc(index, &function))) return given;

    UINT visible = static_cast<UINT>(function->cParams);
    if (visible > 0 && (function->lprgelemdescParam[visible - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL)) --visible;
    bool needed = false;
    for (UINT p = 0; p < visible && !needed; ++p) {
        const PARAMDESC& param = function->lprgelemdescParam[p].paramdesc;
        bool omitted = p >= given->cArgs || IsMissing(given->rgvarg[given->cArgs - 1 - p]);
        needed = omitted && (param.wParamFlags & PARAMFLAG_FHASDEFAULT) &&
                 function->lprgelemdescParam[p].tdesc.vt == VT_PTR;
    }
    if (!needed || visible > std::size(arguments_) || given->cArgs > visible) {
        info->ReleaseFuncDesc(function);
        return given;
    }

    for (UINT p = 0; p < visible; ++p) {
        VARIANTARG& slot = arguments_[visible - 1 - p];
        const PARAMDESC& param = function->lprgelemdescParam[p].paramdesc;
        bool omitted = p >= given->cArgs || IsMissing(given->rgvarg[given->cArgs - 1 - p]);
        if (!omitted) {
            slot = given->rgvarg[given->cArgs - 1 - p];
        } else if ((param.wParamFlags & PARAMFLAG_FHASDEFAULT) && param.pparamdescex &&
                   function->lprgelemdescParam[p].tdesc.vt == VT_PTR) {
            VARIANT& value = defaults_[supplied_++];
            VariantInit(&value);
            VariantCopy(&value, &param.pparamdescex->varDefaultValue);
            V_VT(&slot) = static_cast<VARTYPE>(VT_BYREF | V_VT(&value));
            V_BYREF(&slot) = &value.bstrVal;  // every member of the value union starts here
        } else {
            V_VT(&slot) = VT_ERROR;
            V_ERROR(&slot) = DISP_E_PARAMNOTFOUND;
        }
    }
    info->ReleaseFuncDesc(function);
    completed_ = DISPPARAMS{arguments_, nullptr, visible, 0};
    return &completed_;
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
