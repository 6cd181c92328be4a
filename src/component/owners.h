// Owners of the OLE Automation values that the library holds: a BSTR and a VARIANT, each freed
// with its owner.
#pragma once
#include <windows.h>
#include <oleauto.h>

namespace vantor {

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : value_(SysAllocString(text)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }

    // A copy of `text` with every character, embedded NULs included; empty (null) when the
    // allocation failed. A null BSTR is the empty text, and so is its copy.
    static Bstr Copy(BSTR text) {
        Bstr copy;
        copy.value_ = SysAllocStringLen(text, SysStringLen(text));
        return copy;
    }
    Bstr(Bstr&& other) noexcept : value_(other.Detach()) {}

    BSTR Get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    // Hands the string to the caller, who frees it.
    BSTR Detach() {
        BSTR value = value_;
        value_ = nullptr;
        return value;
    }

private:
    BSTR value_ = nullptr;
};

struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(this); }
};

}  // namespace vantor
