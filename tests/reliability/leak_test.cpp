// Leaks: many creations and releases of each class, and many enrollment and identification
// cycles, on a worker thread that ends its apartment afterwards. The process's private bytes and
// handle count stay flat (bounded growth after a warm-up), and DllCanUnloadNow answers S_OK once
// everything is released.
#include <gtest/gtest.h>

#include <thread>

#include "reliability.h"
#include "support/process_memory.h"
#include "support/bitmap_file.h"
#include "support/com_test.h"
#include "support/database.h"

namespace {

using reliability::Count;

// Growth allowed over the measured part of a run, after the warm-up: room for the heap's own
// bookkeeping and Wine's caches, far below what one leaked object or handle per round makes.
constexpr size_t kByteBound = 2 * 1024 * 1024;
constexpr long kHandleBound = 16;

struct Figures {
    size_t bytes;
    DWORD handles;
};
Figures Now() { return {process_memory::PrivateBytes(), process_memory::HandleCount()}; }

// Runs `round` `rounds` times after a warm-up of a tenth of them, and checks the growth.
template <class Round>
void ExpectFlat(const char* what, long rounds, Round round, size_t byteBound = kByteBound) {
    const long warmUp = std::max(10L, rounds / 10);
    for (long i = 0; i < warmUp; ++i) round(i);
    const Figures before = Now();
    const ULONGLONG started = GetTickCount64();
    for (long i = 0; i < rounds; ++i) round(warmUp + i);
    const double seconds = (GetTickCount64() - started) / 1000.0;
    const Figures after = Now();
    const long long bytes = static_cast<long long>(after.bytes) - static_cast<long long>(before.bytes);
    const long handles = static_cast<long>(after.handles) - static_cast<long>(before.handles);
    printf("figure leak %s: %ld rounds in %.1f s, private bytes %+lld (%.1f per round), handles %+ld\n", what, rounds,
           seconds, bytes, static_cast<double>(bytes) / rounds, handles);
    EXPECT_LT(bytes, static_cast<long long>(byteBound)) << what;
    EXPECT_LE(handles, kHandleBound) << what;
}

template <class Interface>
void CreateAndRelease(const CLSID& clsid) {
    ComPtr<Interface> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
}

TEST(Leaks, CreationsAndCyclesStayFlatAndTheLibraryCanUnload) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world.Reset();
    test::Database db = test::Database::Sqlite(L"reliability_leak");
    db.ResetTable();
    const long creations = Count("CREATIONS", 1000);
    const long cycles = Count("CYCLES", 40);

    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            ASSERT_EQ(test::Connect(db.ConnectionString()), S_OK);
            ExpectFlat("clsFPDatabase", creations, [](long) { CreateAndRelease<_clsFPDatabase>(CLSID_clsFPDatabase); });
            ExpectFlat("clsFPDevice", creations, [](long) { CreateAndRelease<_clsFPDevice>(CLSID_clsFPDevice); });
            ExpectFlat("clsFPImage", creations, [](long) { CreateAndRelease<_clsFPImage>(CLSID_clsFPImage); });
            ExpectFlat("clsFPRegistration", creations,
                       [](long) { CreateAndRelease<_clsFPRegistration>(CLSID_clsFPRegistration); });
            ExpectFlat("clsFPVerification", creations,
                       [](long) { CreateAndRelease<_clsFPVerification>(CLSID_clsFPVerification); });
            ExpectFlat("ActiveConnection", creations / 10,
                       [&](long) { EXPECT_EQ(test::Connect(db.ConnectionString()), S_OK); });

            // One enrollment and one identification a cycle on the same two objects; the row is
            // taken out again so that every cycle does the same work.
            test::Enroller enroller;
            test::Identifier identifier;
            const std::wstring folder = test::FreshFolder(L"reliability-leak");
            test::Bstr picture((folder + L"sample.bmp").c_str());
            enroller.object->put_PictureSamplePath(picture.Get());
            identifier.object->put_PictureSamplePath(picture.Get());
            ExpectFlat("enrollment and identification cycle", cycles, [&](long i) {
                enroller.events.events.clear();
                const std::wstring person = L"cycle-" + std::to_wstring(i % 7);
                EXPECT_EQ(enroller.Enroll(L"cycle", i % 10, person), r_OK);
                EXPECT_EQ(identifier.object->FPRefresh(), S_OK);
                EXPECT_EQ(identifier.Identify(person, i % 10).status, v_OK);
                EXPECT_TRUE(db.Execute(L"DELETE FROM Fingerprint_T"));
            });
            DeleteFileW((folder + L"sample.bmp").c_str());
            RemoveDirectoryW(folder.c_str());
        }
        CoUninitialize();
    });
    worker.join();

    // Everything released and the worker's apartment gone: nothing keeps the library loaded.
    HMODULE library = GetModuleHandleW(L"VantorSDK.dll");
    ASSERT_TRUE(library) << "the library was unloaded already";
    auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
    ASSERT_TRUE(canUnload);
    EXPECT_EQ(canUnload(), S_OK);
}

// The same identification again and again with one candidate row that imports and is compared:
// nothing may pile up per identification.
TEST(Leaks, RepeatedIdentificationsAgainstOneRowStayFlat) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world.Reset();
    test::Database db = test::Database::Sqlite(L"reliability_leak");
    db.ResetTable();
    ASSERT_EQ(test::Connect(db.ConnectionString()), S_OK);
    {
        test::Enroller enroller;
        ASSERT_EQ(enroller.Enroll(L"once", 0, L"once"), r_OK);
    }
    test::Identifier identifier;
    ExpectFlat(
        "identification against one row", Count("IDENTIFICATIONS", 300),
        [&](long) { EXPECT_EQ(identifier.Identify(L"once", 0).status, v_OK); }, 256 * 1024);
}

}  // namespace
