// Owners of what the library, its tools and its tests hold: a BSTR, a VARIANT, an exception's
// texts and a registry key, each freed with its owner. (An interface pointer, an ITypeLib among
// them, is held by Microsoft::WRL::ComPtr.)
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string>

namespace vantor {

class Bstr {
public:
    Bstr() = default;
    // Null when the allocation failed.
    explicit Bstr(const wchar_t* text) : value_(SysAllocString(text)) {}
    explicit Bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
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
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) {
            SysFreeString(value_);
            value_ = other.Detach();
        }
        return *this;
    }

    BSTR Get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    // Hands the string to the caller, who frees it.
    BSTR Detach() {
        BSTR value = value_;
        value_ = nullptr;
        return value;
    }
    // For an out-parameter: the string held so far is freed, and the callee's is owned.
    BSTR* Out() {
        SysFreeString(Detach());
        return &value_;
    }
    // Every character, embedded NULs included (allocates: for tests and texts, not the library's
    // members).
    std::wstring Text() const { return value_ ? std::wstring(value_, SysStringLen(value_)) : std::wstring(); }

private:
    BSTR value_ = nullptr;
};

// Made and released without a call into OLE Automation where none is needed (the identification
// loop holds three a row): VariantInit only sets VT_EMPTY, and a value up to VT_DATE owns nothing.
struct Variant : VARIANT {
    Variant() { V_VT(this) = VT_EMPTY; }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { Free(); }

    // Frees what the value owns; it is empty after.
    void Reset() {
        Free();
        V_VT(this) = VT_EMPTY;
    }
    // Hands the value to the caller, who clears it; this one is left empty.
    VARIANT Detach() {
        VARIANT value = *this;
        V_VT(this) = VT_EMPTY;
        return value;
    }
    // For an out-parameter: the value held so far is freed, and the callee's is owned.
    VARIANT* Out() {
        Reset();
        return this;
    }

private:
    void Free() {
        if (V_VT(this) > VT_DATE) VariantClear(this);
    }
};

// The exception that a late-bound call fills in, its texts freed with it.
struct ExceptionInfo : EXCEPINFO {
    ExceptionInfo() : EXCEPINFO{} {}
    ExceptionInfo(const ExceptionInfo&) = delete;
    ExceptionInfo& operator=(const ExceptionInfo&) = delete;
    // Most calls succeed and leave the texts null: those are not handed to SysFreeString (the
    // identification loop makes two calls a row).
    ~ExceptionInfo() {
        for (BSTR text : {bstrSource, bstrDescription, bstrHelpFile})
            if (text) SysFreeString(text);
    }
};

// An open registry key, closed with its owner.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey(RegistryKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    RegistryKey& operator=(RegistryKey&& other) noexcept {
        if (this != &other) {
            Reset();
            key_ = other.key_;
            other.key_ = nullptr;
        }
        return *this;
    }
    ~RegistryKey() { Reset(); }

    HKEY Get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    void Reset() {
        if (key_) RegCloseKey(key_);
        key_ = nullptr;
    }
    // For an out-parameter (RegOpenKeyExW, RegCreateKeyExW): the key held so far is closed, and
    // the one opened is owned.
    HKEY* Out() {
        Reset();
        return &key_;
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace vantor
