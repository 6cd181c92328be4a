#include "component/errors.h"

#include <wrl/client.h>

#include <cwchar>
#include <string>

using Microsoft::WRL::ComPtr;

namespace vantor {

namespace {

std::wstring SystemText(HRESULT hr) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring result;
    if (length && text) {
        result.assign(text, length);
        while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
            result.pop_back();
    }
    LocalFree(text);
    return result;
}

}  // namespace

HRESULT Fail(HRESULT hr, REFGUID source, const wchar_t* what) {
    std::wstring detail;
    ComPtr<IErrorInfo> previous;
    if (GetErrorInfo(0, &previous) == S_OK && previous) {
        BSTR description = nullptr;
        if (SUCCEEDED(previous->GetDescription(&description)) && description)
            detail.assign(description, SysStringLen(description));
        SysFreeString(description);
    }
    if (detail.empty()) detail = SystemText(hr);
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    std::wstring text = std::wstring(what) + L" failed (" + code + L")";
    if (!detail.empty()) text += L": " + detail;

    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        create->SetGUID(source);
        create->SetSource(const_cast<LPOLESTR>(L"VantorSDK"));
        create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
    }
    return hr;
}

}  // namespace vantor
