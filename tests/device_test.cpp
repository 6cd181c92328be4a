// clsFPDevice: reader presence through the reader SDK, the version text and the support address.
#include <gtest/gtest.h>

#include <string>

#include "VantorSDK.h"
#include "support/com_test.h"
#include "support/reader_world.h"

namespace {

using test::Bstr;
using test::Variant;

class Device : public testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests use device_
        // without checking it.
        ASSERT_EQ(CoCreateInstance(CLSID_clsFPDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&device_)), S_OK);
    }
    ComPtr<_clsFPDevice> device_;
};

TEST_F(Device, VersionIsReadFromTheFileVersionWithoutLeadingZeros) {
    Bstr version;
    ASSERT_EQ(device_->SDKVersion(version.Out()), S_OK);
    // The version resource says 2.00.0009. Read as numbers its parts are 2, 0 and 9, which gives
    // 2.0.9.
    EXPECT_EQ(version.Text(), L"Vantor SDK 2.0.9");
}

TEST_F(Device, SupportIsTheSameAddressForEveryObject) {
    ComPtr<_clsFPDevice> other;
    ASSERT_EQ(CoCreateInstance(CLSID_clsFPDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&other)), S_OK);
    Bstr first, second, again;
    ASSERT_EQ(device_->SDKSupport(first.Out()), S_OK);
    ASSERT_EQ(device_->SDKSupport(again.Out()), S_OK);
    ASSERT_EQ(other->SDKSupport(second.Out()), S_OK);
    // Asks for an @ sign only, so the address can change without breaking the test.
    EXPECT_NE(first.Text().find(L'@'), std::wstring::npos);
    EXPECT_EQ(first.Text(), second.Text());
    EXPECT_EQ(first.Text(), again.Text());
}

TEST_F(Device, TheVersionResourceCarriesTheProductEntries) {
    // Loaded just to learn the full path. The version functions read the file by that path, so the
    // module can be released first.
    HMODULE dll = LoadLibraryW(L"VantorSDK.dll");
    ASSERT_NE(dll, nullptr);
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(dll, path, MAX_PATH);
    FreeLibrary(dll);
    DWORD ignored = 0;
    // The size is 0 on failure; the block is then empty and the next check ends the test.
    std::string block(GetFileVersionInfoSizeW(path, &ignored), '\0');
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()));
    const std::pair<const wchar_t*, const wchar_t*> entries[] = {
        {L"FileVersion", L"2.00.0009"},  {L"ProductVersion", L"2.00.0009"},       {L"ProductName", L"Vantor SDK"},
        {L"InternalName", L"VantorSDK"}, {L"OriginalFilename", L"VantorSDK.dll"}, {L"OLESelfRegister", L""},
    };
    for (const auto& [name, expected] : entries) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        // VerQueryValueW points this into block, so it is not freed and is valid only while block
        // is.
        wchar_t* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << name;
        EXPECT_EQ(std::wstring(value), expected) << name;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit numbers, high half first: 0x00020000 is 2 and 0, 0x00000009 is 0
    // and 9, together 2.0.0.9.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000009u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000009u);
}

TEST_F(Device, ReaderCountMapsToTheStatusAndIsReadAfreshEachCall) {
    test::ReaderWorld world;
    if (!world.Available()) {
        // No reader SDK at all: no reader, and no failure reaches the caller.
        DeviceStatus status = d_Many;
        ASSERT_EQ(device_->DeviceExist(&status), S_OK);
        EXPECT_EQ(status, d_None);
        return;
    }
    const std::pair<long, DeviceStatus> cases[] = {{0, d_None}, {1, d_Exist}, {2, d_Many}, {5, d_Many}, {0, d_None}};
    for (const auto& [readers, expected] : cases) {
        world.SetReaders(readers);
        DeviceStatus status = static_cast<DeviceStatus>(-1);
        ASSERT_EQ(device_->DeviceExist(&status), S_OK);
        EXPECT_EQ(status, expected) << readers << " readers";
    }
    world.SetReaders(1);
}

}  // namespace
