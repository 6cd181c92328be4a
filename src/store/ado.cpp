#include "store/ado.h"

#include <cwctype>
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "component/errors.h"
#include "component/thread_state.h"

namespace vantor::store {

namespace {

std::wstring_view Trim(std::wstring_view text) {
    while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
    while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
    return text;
}

bool IsPasswordKey(std::wstring_view key) {
    key = Trim(key);
    return (key.size() == 3 && _wcsnicmp(key.data(), L"pwd", 3) == 0) ||
           (key.size() == 8 && _wcsnicmp(key.data(), L"password", 8) == 0);
}

// Reads one value that starts at `at`: {braced} (ODBC, "}}" inside), "quoted" or 'quoted'
// (OLE DB, the quote doubled inside), or plain up to the next ';'.
std::wstring ReadValue(std::wstring_view text, size_t& at) {
    while (at < text.size() && std::iswspace(text[at])) ++at;
    std::wstring value;
    if (at < text.size() && (text[at] == L'{' || text[at] == L'"' || text[at] == L'\'')) {
        const wchar_t close = text[at] == L'{' ? L'}' : text[at];
        for (++at; at < text.size(); ++at) {
            if (text[at] != close) {
                value += text[at];
            } else if (at + 1 < text.size() && text[at + 1] == close) {
                value += close;
                ++at;
            } else {
                ++at;
                break;
            }
        }
        while (at < text.size() && text[at] != L';') ++at;
        return value;
    }
    size_t end = text.find(L';', at);
    if (end == std::wstring_view::npos) end = text.size();
    value.assign(Trim(text.substr(at, end - at)));
    at = end;
    return value;
}

// What of a connection string must never reach an error text: every password value, also inside
// a nested value such as a provider's "Extended Properties", and every segment that is not a
// key=value pair (a mistyped "Pwd:secret" is one).
void CollectSecrets(std::wstring_view text, std::vector<std::wstring>& secrets, int depth = 0) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t semicolon = text.find(L';', at);
        const size_t equals = text.find(L'=', at);
        if (equals == std::wstring_view::npos || (semicolon != std::wstring_view::npos && semicolon < equals)) {
            const size_t end = semicolon == std::wstring_view::npos ? text.size() : semicolon;
            std::wstring_view segment = Trim(text.substr(at, end - at));
            if (!segment.empty()) secrets.emplace_back(segment);
            at = end + 1;
            continue;
        }
        std::wstring_view key = text.substr(at, equals - at);
        at = equals + 1;
        std::wstring value = ReadValue(text, at);
        if (IsPasswordKey(key) && !value.empty()) secrets.push_back(value);
        if (depth < 2 && value.find(L'=') != std::wstring::npos) CollectSecrets(value, secrets, depth + 1);
        ++at;  // the ';'
    }
}

}  // namespace

void SetMissing(VARIANT* value) {
    VariantClear(value);
    V_VT(value) = VT_ERROR;
    V_ERROR(value) = DISP_E_PARAMNOTFOUND;
}

HRESULT SetText(VARIANT* value, BSTR text) {
    VariantClear(value);
    BSTR copy = SysAllocStringLen(text, SysStringLen(text));
    if (!copy) return E_OUTOFMEMORY;
    V_VT(value) = VT_BSTR;
    V_BSTR(value) = copy;
    return S_OK;
}

HRESULT SetText(VARIANT* value, const wchar_t* text) {
    VariantClear(value);
    BSTR copy = SysAllocString(text);
    if (!copy) return E_OUTOFMEMORY;
    V_VT(value) = VT_BSTR;
    V_BSTR(value) = copy;
    return S_OK;
}

HRESULT OpenSharedConnection(ComPtr<_ADOConnection>* connection) {
    connection->Reset();
    IUnknown* shared = thread_state::SharedConnection();
    if (!shared)
        return Refuse(kConnectionUnusable,
                      L"This thread has no database connection: clsFPDatabase.ActiveConnection opens it.");
    HRESULT hr = shared->QueryInterface(IID_IADOConnection, reinterpret_cast<void**>(connection->GetAddressOf()));
    if (FAILED(hr)) return Fail(hr, L"SharedConnection");
    LONG state = adStateClosed;
    _ADOConnection* open = connection->Get();
    hr = Ado(open, L"Connection.State", [&] { return open->get_State(&state); });
    if (FAILED(hr)) return hr;
    if ((state & adStateOpen) == 0) {
        connection->Reset();
        return Refuse(kConnectionUnusable, L"This thread's database connection is not open.");
    }
    return S_OK;
}

namespace {

void RedactSecretsOrThrow(BSTR connectionString) {
    std::vector<std::wstring> secrets;
    CollectSecrets(std::wstring_view(connectionString ? connectionString : L"", SysStringLen(connectionString)),
                   secrets);
    if (secrets.empty()) return;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return;
    Bstr description;
    info->GetDescription(description.Out());
    std::wstring text = description.Text();
    bool changed = false;
    for (const std::wstring& secret : secrets) {
        for (size_t at = text.find(secret); at != std::wstring::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), L"***");
            changed = true;
        }
        // A description cut to its greatest length may end inside a secret: its first characters.
        for (size_t n = std::min(secret.size() - 1, text.size()); n > 0; --n)
            if (text.compare(text.size() - n, n, secret, 0, n) == 0) {
                text.replace(text.size() - n, n, L"***");
                changed = true;
                break;
            }
    }
    if (!changed) {
        SetErrorInfo(0, info.Get());  // put back what the read took
        return;
    }
    // The same description with its secrets starred out; like every text the store describes,
    // it comes from the library (source "VantorSDK").
    GUID guid = GUID_NULL;
    info->GetGUID(&guid);
    Refuse(S_OK, text.c_str(), guid);
}

}  // namespace

void RedactSecrets(BSTR connectionString) {
    try {
        RedactSecretsOrThrow(connectionString);
    } catch (const std::bad_alloc&) {
        // No room to redact: the driver's text might carry a secret, so none of it is kept.
        Refuse(E_OUTOFMEMORY, L"The connection could not be opened; its error text was withheld.");
    }
}

}  // namespace vantor::store
