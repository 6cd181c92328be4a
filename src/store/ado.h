// The data-access declarations that the store is written against (mingw's ADO headers), with the
// small owners and helpers that its translation units share. Only src/store/*.cpp include this
// header: adoint.h needs -fpermissive (see src/CMakeLists.txt), so it never reaches a header that
// other parts of the library include.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <adoid.h>
#include <adoint.h>
#include <wrl/client.h>

namespace vantor::store {

using Microsoft::WRL::ComPtr;

// ADO's numbers for the two conditions that the store reports itself.
constexpr HRESULT kConnectionUnusable = static_cast<HRESULT>(0x800A0E7D);  // 3709
constexpr HRESULT kObjectClosed = static_cast<HRESULT>(0x800A0E78);        // 3704

// Owns a VARIANT.
struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(this); }
};

// Owns a BSTR; Get() is null when the allocation failed.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : value_(SysAllocString(text)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }
    BSTR Get() const { return value_; }

private:
    BSTR value_;
};

// An omitted optional argument.
void SetMissing(VARIANT* value);
// A copy of `text` (a null BSTR is the empty text) as VT_BSTR.
HRESULT SetText(VARIANT* value, BSTR text);
HRESULT SetText(VARIANT* value, const wchar_t* text);

// Sets error information that says `description` and returns `hr`.
HRESULT Report(HRESULT hr, const wchar_t* description);

// Wraps the failed call's own error information as "<what> failed (0x...): <its text>".
HRESULT Failed(HRESULT hr, const wchar_t* what);

// The thread's shared connection, when it holds one that is open; otherwise ADO's error for an
// unusable connection, with error information.
HRESULT OpenSharedConnection(ComPtr<_ADOConnection>* connection);

// Removes from the thread's current error information every password that `connectionString`
// carries, and every part of it that is not a key=value pair (a mistyped password), so that no
// secret of the client's reaches an error text.
void RedactSecrets(BSTR connectionString);

}  // namespace vantor::store
