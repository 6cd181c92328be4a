// Small helpers shared by the tests that talk to the library through COM.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "component/owners.h"

using Microsoft::WRL::ComPtr;

namespace test {

// The library's owners of a BSTR and a VARIANT.
using vantor::Bstr;
using vantor::Variant;

inline HRESULT CreateByProgId(const wchar_t* progId, REFIID riid, void** object) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, object);
}

// A late-bound call of the member `name` with its arguments listed last first, as a script makes
// it; `exception` and `badArgument` may be null.
inline HRESULT InvokeByName(IUnknown* object, const wchar_t* name, std::vector<VARIANTARG> argumentsLastFirst,
                            VARIANT* result, UINT* badArgument = nullptr, EXCEPINFO* exception = nullptr,
                            WORD flags = DISPATCH_METHOD) {
    ComPtr<IDispatch> dispatch;
    HRESULT hr = object->QueryInterface(IID_PPV_ARGS(&dispatch));
    if (FAILED(hr)) return hr;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    if (FAILED(hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return hr;
    DISPPARAMS params{argumentsLastFirst.data(), nullptr, static_cast<UINT>(argumentsLastFirst.size()), 0};
    vantor::ExceptionInfo ignored;
    UINT ignoredArgument = 0;
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception ? exception : &ignored,
                            badArgument ? badArgument : &ignoredArgument);
}

// The description of this thread's error information, cleared by the read.
inline std::wstring ErrorDescription() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return L"";
    Bstr text;
    info->GetDescription(text.Out());
    return text.Text();
}

}  // namespace test
