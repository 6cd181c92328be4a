// DllRegisterServer and DllUnregisterServer as a round trip on the test prefix's registry, where
// the other architecture's DLL is registered too, as on 64-bit Windows. Runs alone (RUN_SERIAL):
// while it runs, the library is unregistered for a moment. registration_views.sh unregisters the
// two architectures in both orders, with clients of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantorSDK.h"
#include "support/com_test.h"
#include "support/library.h"

namespace {

std::wstring GuidText(REFGUID guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// The default (or named) value of a key of HKCR, or nothing when the key is missing.
bool ReadValue(const std::wstring& key, const wchar_t* name, std::wstring* value) {
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return false;
    *value = buffer;
    return true;
}

// This process's platform, and the registry view of the other one (only CLSID has two views).
const wchar_t* const kPlatform = sizeof(void*) == 8 ? L"win64" : L"win32";
const wchar_t* const kOtherPlatform = sizeof(void*) == 8 ? L"win32" : L"win64";
const REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

bool KeyExists(const std::wstring& key, REGSAM view = 0) {
    vantor::RegistryKey handle;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | view, handle.Out()) == ERROR_SUCCESS;
}

// Every interface of the library: each class's dual interface and event interface.
std::vector<const IID*> Interfaces() {
    std::vector<const IID*> interfaces;
    for (const test::PublicClass& c : test::kPublicClasses) {
        interfaces.push_back(c.dual);
        if (c.events) interfaces.push_back(c.events);
    }
    return interfaces;
}

class Registration : public testing::Test {
protected:
    using Entry = HRESULT(WINAPI*)();
    void SetUp() override {
        dll_ = LoadLibraryW(L"VantorSDK.dll");
        ASSERT_NE(dll_, nullptr);
        GetModuleFileNameW(dll_, path_, MAX_PATH);
        register_ = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllRegisterServer")));
        unregister_ = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllUnregisterServer")));
        ASSERT_TRUE(register_ && unregister_);
    }
    void TearDown() override {
        if (register_) {
            EXPECT_EQ(register_(), S_OK);  // leave the prefix as the other tests need it
        }
        if (dll_) FreeLibrary(dll_);
    }

    void ExpectRegistered() {
        std::wstring value;
        for (const test::PublicClass& c : test::kPublicClasses) {
            SCOPED_TRACE(c.progId);
            const std::wstring key = L"CLSID\\" + GuidText(*c.clsid);
            ASSERT_TRUE(ReadValue(key + L"\\InprocServer32", nullptr, &value));
            EXPECT_EQ(_wcsicmp(value.c_str(), path_), 0);
            ASSERT_TRUE(ReadValue(key + L"\\InprocServer32", L"ThreadingModel", &value));
            EXPECT_EQ(value, L"Apartment");
            ASSERT_TRUE(ReadValue(key + L"\\ProgID", nullptr, &value));
            EXPECT_EQ(value, c.progId);
            ASSERT_TRUE(ReadValue(std::wstring(c.progId) + L"\\CLSID", nullptr, &value));
            EXPECT_EQ(value, GuidText(*c.clsid));
        }
        // Type library versions are registered in hexadecimal: 34.0 is "22.0".
        const std::wstring lib = L"TypeLib\\" + GuidText(LIBID_VantorSDK) + L"\\22.0";
        ASSERT_TRUE(ReadValue(lib + L"\\0\\" + kPlatform, nullptr, &value));
        EXPECT_EQ(_wcsicmp(value.c_str(), path_), 0);
        for (const IID* iid : Interfaces()) {
            const std::wstring key = L"Interface\\" + GuidText(*iid);
            ASSERT_TRUE(ReadValue(key + L"\\ProxyStubClsid32", nullptr, &value)) << GuidText(*iid).c_str();
            // Marshalled through the type library: the automation marshaller, or the dispatch one.
            EXPECT_TRUE(value == L"{00020424-0000-0000-C000-000000000046}" ||
                        value == L"{00020420-0000-0000-C000-000000000046}");
            ASSERT_TRUE(ReadValue(key + L"\\TypeLib", nullptr, &value));
            EXPECT_EQ(value, GuidText(LIBID_VantorSDK));
        }
    }

    HMODULE dll_ = nullptr;
    wchar_t path_[MAX_PATH] = {};
    Entry register_ = nullptr;
    Entry unregister_ = nullptr;
};

TEST_F(Registration, RoundTripRemovesItsOwnKeysAndLeavesTheOtherArchitecturesRegistration) {
    ASSERT_EQ(register_(), S_OK);
    ExpectRegistered();
    ASSERT_EQ(register_(), S_OK);  // registering again changes nothing
    ExpectRegistered();
    const std::wstring lib = L"TypeLib\\" + GuidText(LIBID_VantorSDK) + L"\\22.0\\0\\";
    ASSERT_TRUE(KeyExists(lib + kOtherPlatform)) << "the other architecture is not registered in this prefix";

    ASSERT_EQ(unregister_(), S_OK);
    for (const test::PublicClass& c : test::kPublicClasses) {
        SCOPED_TRACE(c.progId);
        EXPECT_FALSE(KeyExists(L"CLSID\\" + GuidText(*c.clsid)));
        // What the other architecture's registration needs stays: its classes, the shared ProgIDs.
        EXPECT_TRUE(KeyExists(L"CLSID\\" + GuidText(*c.clsid) + L"\\InprocServer32", kOtherView));
        EXPECT_TRUE(KeyExists(std::wstring(c.progId) + L"\\CLSID"));
    }
    EXPECT_FALSE(KeyExists(lib + kPlatform));
    EXPECT_TRUE(KeyExists(lib + kOtherPlatform));
    for (const IID* iid : Interfaces()) EXPECT_TRUE(KeyExists(L"Interface\\" + GuidText(*iid) + L"\\ProxyStubClsid32"));
    EXPECT_TRUE(KeyExists(L"Interface\\{00020400-0000-0000-C000-000000000046}"));  // IDispatch
    EXPECT_EQ(unregister_(), S_OK);                                                // already gone: still success

    ASSERT_EQ(register_(), S_OK);
    ExpectRegistered();
}

}  // namespace
