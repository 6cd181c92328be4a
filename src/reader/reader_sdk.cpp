#include "reader/reader_sdk.h"

#include <wrl/client.h>

#include "component/errors.h"
#include "component/owners.h"

using Microsoft::WRL::ComPtr;

namespace vantor::reader {

// Namespace-scope constants are local to their translation unit by default; the extern
// declarations in the header give these external linkage.
const CLSID CLSID_ReaderCollection = {0xDE38EC82, 0x24E3, 0x11D3, {0x8B, 0x95, 0x00, 0x10, 0x4B, 0xB0, 0x56, 0xF7}};
const CLSID CLSID_EnrollmentOperation = {0xD5F445DE, 0xAEB2, 0x4209, {0x80, 0xF9, 0xCF, 0x52, 0xDF, 0xEE, 0xB3, 0xAC}};
const CLSID CLSID_VerificationOperation = {0x12F2133A,
                                           0x4FAC,
                                           0x4AE6,
                                           {0x97, 0xFB, 0xCE, 0x45, 0xA1, 0x6F, 0x8C, 0x49}};
const CLSID CLSID_ImageOperation = {0x887D3573, 0x575F, 0x4007, {0x8E, 0x5A, 0xE9, 0xCF, 0x33, 0xCE, 0x1B, 0xF9}};
const CLSID CLSID_FingerprintTemplate = {0x530E3D92, 0x1E9B, 0x11D3, {0x8B, 0x44, 0x00, 0x90, 0x27, 0x07, 0x50, 0xC4}};
const CLSID CLSID_TemplateMatcher = {0xC41F2360, 0x0CE3, 0x11D4, {0x87, 0xD7, 0x00, 0x50, 0xDA, 0x19, 0x68, 0x53}};

HRESULT MemberId(IDispatch* object, const wchar_t* name, DISPID* id) {
    ClearError();
    if (!object) return E_POINTER;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

HRESULT CachedMemberId(IDispatch* object, const wchar_t* name, DISPID* id) {
    // A filled `id` is returned whatever `name` says, so one cached DISPID must serve one name on
    // one kind of object.
    if (*id != DISPID_UNKNOWN) return S_OK;
    HRESULT hr = MemberId(object, name, id);
    if (FAILED(hr)) *id = DISPID_UNKNOWN;
    return hr;
}

namespace {

// A late-bound call describes its failure through its EXCEPINFO only: the thread's error object is
// made from it, or cleared when the call gave none. (Cleared after the call only: whatever the
// thread held before goes then, so the identification loop's two calls a row clear once each.)
HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    if (!object) {
        ClearError();
        return E_POINTER;
    }
    ExceptionInfo exception;
    UINT badArgument = 0;
    HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, &exception, &badArgument);
    ClearError();
    if (hr == DISP_E_EXCEPTION) {
        if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
        hr = FAILED(exception.scode) ? exception.scode : E_FAIL;
        if (exception.bstrDescription && *exception.bstrDescription) Refuse(hr, exception.bstrDescription);
    }
    return hr;
}

}  // namespace

HRESULT GetProperty(IDispatch* object, DISPID id, VARIANT* value) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return Invoke(object, id, DISPATCH_PROPERTYGET, &none, value);
}

HRESULT PutProperty(IDispatch* object, DISPID id, const VARIANT& value) {
    // A shallow copy that is not cleared: the value's string or object stays the caller's.
    VARIANTARG argument = value;
    // IDispatch takes the new value of a property as an argument named DISPID_PROPERTYPUT.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    return Invoke(object, id, DISPATCH_PROPERTYPUT, &params, nullptr);
}

HRESULT PutPropertyByName(IDispatch* object, const wchar_t* name, const VARIANT& value) {
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = MemberId(object, name, &id);
    return FAILED(hr) ? hr : PutProperty(object, id, value);
}

HRESULT GetPropertyByName(IDispatch* object, const wchar_t* name, VARIANT* value) {
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = MemberId(object, name, &id);
    return FAILED(hr) ? hr : GetProperty(object, id, value);
}

HRESULT Call(IDispatch* object, DISPID id, VARIANTARG* argumentsLastFirst, UINT count, VARIANT* result) {
    // For f(1, 2) the array holds 2, then 1, and `count` is 2.
    DISPPARAMS params{argumentsLastFirst, nullptr, count, 0};
    return Invoke(object, id, DISPATCH_METHOD, &params, result);
}

HRESULT CountReaders(VARIANT* count) {
    // Set before anything can fail, so the caller may clear it on every path; a value already in
    // it is not freed.
    VariantInit(count);
    ComPtr<IDispatch> collection;
    ClearError();
    HRESULT hr = CoCreateInstance(CLSID_ReaderCollection, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&collection));
    if (FAILED(hr)) return Fail(hr, L"Creating a ReaderCollection");
    return GetPropertyByName(collection.Get(), L"ReaderCount", count);
}

}  // namespace vantor::reader
