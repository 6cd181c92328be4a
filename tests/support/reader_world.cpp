/*
 * Scripts the simulated reader by late binding. The constructor creates the control object from
 * its ProgID, and the public methods pack their arguments into VARIANTs and pass them to Invoke,
 * which resolves the member name to a DISPID on each call. Whole-number properties go through
 * GetLong and PutLong. No reader state is kept here: it lives behind the control object.
 */
#include "support/reader_world.h"

#include <gtest/gtest.h>

#include "support/com_test.h"

namespace test {

ReaderWorld::ReaderWorld() {
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromProgID(L"ReaderSim.Control", &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&control_));
}

HRESULT ReaderWorld::Invoke(const wchar_t* name, WORD flags, VARIANTARG* argumentsLastFirst, UINT count,
                            VARIANT* result) {
    if (!control_) return E_POINTER;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // A property put must pass the new value as a named argument with DISPID_PROPERTYPUT; gets and
    // method calls name none.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{argumentsLastFirst, flags == DISPATCH_PROPERTYPUT ? &named : nullptr, count,
                      flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    hr = control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
    // EXPECT lets the test go on after a failed call. The name is narrowed character by character,
    // which suits the ASCII names used here.
    EXPECT_EQ(hr, S_OK) << "ReaderSim.Control." << std::string(name, name + wcslen(name));
    return hr;
}

long ReaderWorld::GetLong(const wchar_t* name) {
    VARIANT result;
    VariantInit(&result);
    Invoke(name, DISPATCH_PROPERTYGET, nullptr, 0, &result);
    // Converts in place, so a property of another numeric type still reads as a long.
    VariantChangeType(&result, &result, 0, VT_I4);
    return V_VT(&result) == VT_I4 ? V_I4(&result) : -1;
}

void ReaderWorld::PutLong(const wchar_t* name, long value) {
    VARIANTARG argument;
    V_VT(&argument) = VT_I4;
    V_I4(&argument) = value;
    Invoke(name, DISPATCH_PROPERTYPUT, &argument, 1, nullptr);
}

std::wstring ReaderWorld::Settings(long kind) {
    VARIANTARG argument;
    V_VT(&argument) = VT_I4;
    V_I4(&argument) = kind;
    Variant result;
    // A property get that takes an argument: the kind selects which settings come back.
    Invoke(L"Settings", DISPATCH_PROPERTYGET, &argument, 1, &result);
    return V_VT(&result) == VT_BSTR ? std::wstring(V_BSTR(&result), SysStringLen(V_BSTR(&result))) : L"";
}

void ReaderWorld::Reset() { Invoke(L"Reset", DISPATCH_METHOD, nullptr, 0, nullptr); }
void ReaderWorld::SetReaders(long count) { PutLong(L"Readers", count); }
void ReaderWorld::SetSamplesNeeded(long count) { PutLong(L"SamplesNeeded", count); }
long ReaderWorld::StartCount() { return GetLong(L"StartCount"); }
long ReaderWorld::StopCount() { return GetLong(L"StopCount"); }
long ReaderWorld::QueuedTouches() { return GetLong(L"QueuedTouches"); }
void ReaderWorld::Unplug() { Invoke(L"Unplug", DISPATCH_METHOD, nullptr, 0, nullptr); }
void ReaderWorld::Plug() { Invoke(L"Plug", DISPATCH_METHOD, nullptr, 0, nullptr); }

void ReaderWorld::InjectError(long code) {
    VARIANTARG argument;
    V_VT(&argument) = VT_I4;
    V_I4(&argument) = code;
    Invoke(L"InjectError", DISPATCH_METHOD, &argument, 1, nullptr);
}

// IDispatch takes arguments last first, so person sits in slot 3 and seed in slot 0. The caller
// keeps ownership of a BSTR passed by value, so it is freed here after the call.
void ReaderWorld::Present(const wchar_t* person, long finger, long quality, long seed) {
    VARIANTARG arguments[4];
    V_VT(&arguments[3]) = VT_BSTR;
    V_BSTR(&arguments[3]) = SysAllocString(person);
    V_VT(&arguments[2]) = VT_I4;
    V_I4(&arguments[2]) = finger;
    V_VT(&arguments[1]) = VT_I4;
    V_I4(&arguments[1]) = quality;
    V_VT(&arguments[0]) = VT_I4;
    V_I4(&arguments[0]) = seed;
    Invoke(L"Present", DISPATCH_METHOD, arguments, 4, nullptr);
    SysFreeString(V_BSTR(&arguments[3]));
}

}  // namespace test
