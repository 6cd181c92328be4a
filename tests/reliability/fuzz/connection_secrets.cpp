// libFuzzer target: connection strings around a password. Whatever surrounds "Pwd=<secret>", when
// the parser takes it as the password attribute, the secret appears neither in the error text nor
// in the masked driver string (the form that reaches messages). Built on the host by
// scripts/fuzz connection_secrets (clang, ASan, UBSan).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection_string.h"

namespace {

const std::wstring kSecret = L"Zq9-S3cr3t-Vx";

// Two bytes a character, so that any UTF-16 unit (NUL, surrogates, quotes) can appear.
std::wstring Widen(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    return text;
}

bool HasPasswordAttribute(const std::vector<adoodbc::ConnectionAttribute>& attributes) {
    for (const auto& a : attributes)
        if ((adoodbc::EqualsNoCase(a.key, L"pwd") || adoodbc::EqualsNoCase(a.key, L"password")) && a.value == kSecret)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is split in two at its first byte: text before and text after the password.
    const size_t cut = size ? std::min<size_t>(data[0], size - 1) : 0;
    const std::wstring before = Widen(data + (size ? 1 : 0), cut);
    const std::wstring after = Widen(data + (size ? 1 : 0) + cut, size ? size - 1 - cut : 0);
    for (const std::wstring& key : {std::wstring(L"Pwd="), std::wstring(L"Password = "), std::wstring(L"PWD={")}) {
        std::wstring text = before + key + kSecret + (key.back() == L'{' ? L"}" : L"") + after;
        std::vector<adoodbc::ConnectionAttribute> attributes;
        std::wstring parseError;
        const bool parsed = adoodbc::ParseConnectionString(text, attributes, parseError);
        adoodbc::OdbcConnectString odbc;
        std::wstring error;
        const auto status = adoodbc::BuildOdbcConnectString(text, L"", L"", odbc, error);
        if (!parsed || !HasPasswordAttribute(attributes)) continue;
        if (error.find(kSecret) != std::wstring::npos || parseError.find(kSecret) != std::wstring::npos) abort();
        if (status == adoodbc::ConnectStringStatus::Ok &&
            adoodbc::MaskSecrets(odbc.text, odbc.secrets).find(kSecret) != std::wstring::npos)
            abort();
    }
    return 0;
}
