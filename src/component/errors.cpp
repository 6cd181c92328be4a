#include "component/errors.h"

#include <oaidl.h>
#include <wrl/client.h>

#include <cwchar>
#include <new>

using Microsoft::WRL::ComPtr;

namespace vantor {

namespace {

// Long enough for any driver's message; a longer one is cut.
constexpr size_t kTextLength = 4096;

// The system's text for `hr`, without its line end; empty when the system has none.
void SystemText(HRESULT hr, wchar_t (&text)[kTextLength]) {
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(hr), 0, text, kTextLength, nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L' ')) --length;
    text[length] = L'\0';
}

// The description of the error object on the thread, taken off the thread; empty when none.
void ThreadText(wchar_t (&text)[kTextLength]) {
    text[0] = L'\0';
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return;
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description)
        swprintf(text, kTextLength, L"%.*ls", static_cast<int>(SysStringLen(description)), description);
    SysFreeString(description);
}

void SetError(REFGUID iid, const wchar_t* description) {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(&create))) {
        ClearError();  // whatever the thread held describes something else
        return;
    }
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(L"VantorSDK"));
    create->SetDescription(const_cast<LPOLESTR>(description));
    ComPtr<IErrorInfo> info;
    SetErrorInfo(0, SUCCEEDED(create.As(&info)) ? info.Get() : nullptr);
}

// "<what> failed (0x...): <detail>", the system's text standing in for a missing detail.
HRESULT Describe(HRESULT hr, const wchar_t* what, REFGUID iid, wchar_t (&detail)[kTextLength]) {
    if (!detail[0]) SystemText(hr, detail);
    wchar_t text[kTextLength + 128];
    swprintf(text, sizeof(text) / sizeof(text[0]), detail[0] ? L"%ls failed (0x%08lX): %ls" : L"%ls failed (0x%08lX)",
             what, static_cast<unsigned long>(hr), detail);
    SetError(iid, text);
    return hr;
}

}  // namespace

void ClearError() { SetErrorInfo(0, nullptr); }

HRESULT Fail(HRESULT hr, const wchar_t* what, REFGUID iid) {
    wchar_t detail[kTextLength] = L"";
    return Describe(hr, what, iid, detail);
}

HRESULT Fail(HRESULT hr, const wchar_t* what, IUnknown* callee, REFIID called, REFGUID iid) {
    wchar_t detail[kTextLength] = L"";
    ComPtr<ISupportErrorInfo> supports;
    if (callee && SUCCEEDED(callee->QueryInterface(IID_PPV_ARGS(&supports))) &&
        supports->InterfaceSupportsErrorInfo(called) == S_OK)
        ThreadText(detail);
    return Describe(hr, what, iid, detail);
}

HRESULT FailStep(HRESULT hr, const wchar_t* what, REFGUID iid) {
    wchar_t detail[kTextLength];
    ThreadText(detail);
    return Describe(hr, what, iid, detail);
}

HRESULT Refuse(HRESULT hr, const wchar_t* description, REFGUID iid) {
    SetError(iid, description);
    return hr;
}

HRESULT FailFromException(const wchar_t* what, REFGUID iid) noexcept {
    HRESULT hr = E_UNEXPECTED;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
    }
    return Fail(hr, what, iid);
}

}  // namespace vantor
