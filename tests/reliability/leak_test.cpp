// Leaks: many creations and releases of each class, and many enrollment and identification
// cycles, on a worker thread that ends its apartment afterwards. The process's private bytes and
// handle count stay flat (bounded growth after a warm-up), DllCanUnloadNow answers S_OK once
// everything is released, and on the test servers no session of the test's role is left behind.
#include <gtest/gtest.h>

#include <thread>

#include "reliability.h"
#include "support/process_memory.h"
#include "support/bitmap_file.h"
#include "support/com_test.h"
#include "support/database.h"

namespace {

using reliability::Count;

// Growth allowed over the measured part of a run, after the warm-up. Creations: 25 bytes an
// object over the suite's 10,000 (room for the heap's own bookkeeping, which grows in 64 KB
// steps), far below what one leaked allocation an object makes. Cycles: a few MB, room for
// Wine's caches of pictures and files.
constexpr size_t kCreationByteBound = 256 * 1024;
constexpr size_t kCycleByteBound = 2 * 1024 * 1024;
constexpr long kHandleBound = 16;

struct Figures {
    size_t bytes;
    DWORD handles;
};
Figures Now() { return {process_memory::PrivateBytes(), process_memory::HandleCount()}; }

// Runs `round` `rounds` times after a warm-up of a tenth of them, and checks the growth.
template <class Round>
void ExpectFlat(const char* what, long rounds, size_t byteBound, Round round) {
    const long warmUp = std::max(10L, rounds / 10);
    for (long i = 0; i < warmUp; ++i) round(i);
    const Figures before = Now();
    const ULONGLONG started = GetTickCount64();
    for (long i = 0; i < rounds; ++i) round(warmUp + i);
    const double seconds = (GetTickCount64() - started) / 1000.0;
    const Figures after = Now();
    const long long bytes = static_cast<long long>(after.bytes) - static_cast<long long>(before.bytes);
    const long handles = static_cast<long>(after.handles) - static_cast<long>(before.handles);
    printf("figure leak %s: %ld rounds in %.1f s, private bytes %+lld (%.1f per round), handles %+ld (of %lu)\n", what,
           rounds, seconds, bytes, static_cast<double>(bytes) / rounds, handles, after.handles);
    EXPECT_LE(bytes, static_cast<long long>(byteBound)) << what;
    EXPECT_LE(handles, kHandleBound) << what;
}

void CreateAndRelease(const CLSID& clsid) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
}

// The handle count is only worth its bound if it sees handles: 100 events opened and closed move
// it by 100 and back.
TEST(HandleCount, SeesEventsOpenedAndClosed) {
    const DWORD before = process_memory::HandleCount();
    ASSERT_GT(before, 0u) << "no handle of the process was found";
    std::vector<HANDLE> events;
    for (int i = 0; i < 100; ++i) events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const DWORD opened = process_memory::HandleCount();
    for (HANDLE event : events) CloseHandle(event);
    const DWORD closed = process_memory::HandleCount();
    EXPECT_GE(opened, before + 100);
    EXPECT_LE(opened, before + 100 + kHandleBound);
    EXPECT_LE(closed, before + kHandleBound);
}

TEST(Leaks, CreationsAndCyclesStayFlatAndTheLibraryCanUnload) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world.Reset();
    test::Database db = test::Database::Sqlite(L"reliability_leak");
    db.ResetTable();
    // A few rows, so that every identification object's snapshot holds some.
    for (long finger = 0; finger < 10; ++finger) db.Insert(L"row", finger, std::vector<unsigned char>(430, 0x5A));
    const long creations = Count("CREATIONS", 10000);
    const long cycles = Count("CYCLES", 40);

    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            ASSERT_EQ(test::Connect(db.ConnectionString()), S_OK);
            for (const test::PublicClass& publicClass : test::kPublicClasses) {
                const std::string name(publicClass.progId, publicClass.progId + wcslen(publicClass.progId));
                ExpectFlat(name.c_str(), creations, kCreationByteBound,
                           [&](long) { CreateAndRelease(*publicClass.clsid); });
            }
            ExpectFlat("ActiveConnection", creations / 10, kCreationByteBound,
                       [&](long) { EXPECT_EQ(test::Connect(db.ConnectionString()), S_OK); });

            // One enrollment and one identification a cycle on the same two objects; the row is
            // taken out again so that every cycle does the same work.
            EXPECT_TRUE(db.Execute(L"DELETE FROM Fingerprint_T"));
            test::Enroller enroller;
            test::Identifier identifier;
            const std::wstring folder = test::FreshFolder(L"reliability-leak");
            test::Bstr picture((folder + L"sample.bmp").c_str());
            enroller.object->put_PictureSamplePath(picture.Get());
            identifier.object->put_PictureSamplePath(picture.Get());
            ExpectFlat("enrollment and identification cycle", cycles, kCycleByteBound, [&](long i) {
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
    ExpectFlat("identification against one row", Count("IDENTIFICATIONS", 300), kCreationByteBound,
               [&](long) { EXPECT_EQ(identifier.Identify(L"once", 0).status, v_OK); });
}

// A connection that the library leaves open is no handle of this process (the ODBC drivers' sockets
// are the host's): the servers count them. The sessions of the test's role, this test's counting
// session among them; no other test meets the server meanwhile (its resource lock).
class LeakSessions : public testing::TestWithParam<test::Engine> {
protected:
    long Sessions(test::Session& counter) {
        return counter.Number(GetParam() == test::Engine::PostgreSQL
                                  ? L"SELECT COUNT(*) FROM pg_stat_activity WHERE usename = current_user"
                                  : L"SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                    L"WHERE USER = SUBSTRING_INDEX(CURRENT_USER(), '@', 1)");
    }
    // A server ends a closed session's process a moment after the client has gone.
    long SessionsOnceAtMost(test::Session& counter, long expected) {
        long now = Sessions(counter);
        for (const ULONGLONG deadline = GetTickCount64() + 10000; now > expected && GetTickCount64() < deadline;
             Sleep(50))
            now = Sessions(counter);
        return now;
    }
};

TEST_P(LeakSessions, ConnectionsAndObjectsLeaveNoSessionBehind) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world.Reset();
    test::Database db = test::Database::For(GetParam(), L"reliability_leak");
    if (!db.Available()) GTEST_SKIP() << "no " << db.Kind() << " test server";
    db.ResetTable();
    test::Session counter(db.ConnectionString());
    ASSERT_TRUE(counter.Connected());
    const long before = SessionsOnceAtMost(counter, 1);
    ASSERT_GE(before, 1) << "the server's sessions could not be counted";
    {
        test::Session another(db.ConnectionString());
        ASSERT_EQ(Sessions(counter), before + 1) << "the count does not see a session opened";
    }
    const long rounds = Count("SESSION_ROUNDS", 30);

    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        for (long i = 0; i < rounds; ++i) {
            EXPECT_EQ(test::Connect(db.ConnectionString()), S_OK);
            for (const test::PublicClass& publicClass : test::kPublicClasses) CreateAndRelease(*publicClass.clsid);
        }
        // The thread's one connection, whatever was connected and created before.
        EXPECT_EQ(SessionsOnceAtMost(counter, before + 1), before + 1) << rounds << " connections made";
        CoUninitialize();
    });
    worker.join();
    // The apartment gone, its connection with it.
    EXPECT_EQ(SessionsOnceAtMost(counter, before), before);
}

INSTANTIATE_TEST_SUITE_P(Servers, LeakSessions, testing::ValuesIn(test::kServerEngines), test::EngineTestName);

}  // namespace
