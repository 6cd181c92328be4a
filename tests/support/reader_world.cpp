/*
 * Forwards each operation to the simulated reader's control object and turns a result other than
 * S_OK into a test failure that names the member. Properties are read and methods invoked by name.
 */
#include "support/reader_world.h"

#include <gtest/gtest.h>

#include "support/com_test.h"

namespace test {

namespace {

// Narrows the name character by character, which suits the ASCII names used here. The failure is
// not fatal, so the caller goes on.
void Expect(HRESULT hr, const wchar_t* member) {
    EXPECT_EQ(hr, S_OK) << "ReaderSim.Control." << std::string(member, member + wcslen(member));
}

}  // namespace

void ReaderWorld::Reset() { Expect(reader_.Reset(), L"Reset"); }
void ReaderWorld::SetReaders(long count) { Expect(reader_.SetReaders(count), L"Readers"); }
void ReaderWorld::SetSamplesNeeded(long count) { Expect(reader_.Put(L"SamplesNeeded", count), L"SamplesNeeded"); }
void ReaderWorld::Unplug() { Expect(reader_.Invoke(L"Unplug", DISPATCH_METHOD, nullptr, 0, nullptr), L"Unplug"); }
void ReaderWorld::Plug() { Expect(reader_.Invoke(L"Plug", DISPATCH_METHOD, nullptr, 0, nullptr), L"Plug"); }

void ReaderWorld::Present(const std::wstring& person, long finger, long quality, long seed) {
    Expect(reader_.Present(person, finger, quality, seed), L"Present");
}

void ReaderWorld::InjectError(long code) {
    VARIANTARG argument;
    V_VT(&argument) = VT_I4;
    V_I4(&argument) = code;
    Expect(reader_.Invoke(L"InjectError", DISPATCH_METHOD, &argument, 1, nullptr), L"InjectError");
}

long ReaderWorld::Number(const wchar_t* name) {
    // Stays -1 when the call fails without writing a value.
    long value = -1;
    Expect(reader_.Get(name, &value), name);
    return value;
}

std::wstring ReaderWorld::Settings(long kind) {
    VARIANTARG argument;
    V_VT(&argument) = VT_I4;
    V_I4(&argument) = kind;
    Variant result;
    Expect(reader_.Invoke(L"Settings", DISPATCH_PROPERTYGET, &argument, 1, &result), L"Settings");
    // Copied by its stored length, so embedded NULs survive. A result of another type gives an
    // empty string.
    return V_VT(&result) == VT_BSTR ? std::wstring(V_BSTR(&result), SysStringLen(V_BSTR(&result))) : L"";
}

}  // namespace test
