// Stations racing and processes dying: several processes enrolling the same pairs at the same
// moment, a client killed with SIGKILL at random points of a stream of enrollments, and a
// PostgreSQL server of the test's own killed with SIGKILL under load and started again. After each:
// every pair reported r_OK is stored, no pair is stored twice, every stored template imports, and
// SQLite's integrity check is ok. The kill points come from a seed printed in the output
// (VANTOR_CRASH_SEED repeats a run); scripts/soak raises the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "reliability.h"
#include "stations.h"
#include "support/com_test.h"
#include "support/database.h"

namespace {

using reliability::Narrow;
using stations::BuildFile;
using stations::ChildGuard;
using stations::Environment;
using stations::ExpectIntact;
using stations::KillChild;
using stations::Lines;
using stations::Log;
using stations::Pair;
using stations::StartChild;
using test::Database;

unsigned Seed() {
    const std::wstring given = Environment(L"VANTOR_CRASH_SEED");
    const unsigned seed = given.empty() ? static_cast<unsigned>(GetTickCount64()) : std::stoul(given);
    printf("crash points drawn from VANTOR_CRASH_SEED=%u\n", seed);
    return seed;
}

// ---- the children ------------------------------------------------------------------------------

// ---- the tests ---------------------------------------------------------------------------------

// On a table made as the set-up tool makes it: with the unique key on (ID, Finger).
class Crashes : public testing::TestWithParam<test::Engine> {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
        db_ = Database::For(GetParam(), L"reliability_crash");
        if (!db_.Available()) GTEST_SKIP() << "no " << db_.Kind() << " test server";
        db_.ResetTable();
        // SQLite writers wait for each other rather than time out: locks are not what these
        // tests are about.
        connection_ = db_.ConnectionString() + (GetParam() == test::Engine::SQLite ? L";Timeout=20000" : L"");
    }

    test::ReaderWorld world_;
    Database db_;
    std::wstring connection_;
};

class ClientKills : public Crashes {};

// Each pair is stored once: one station gets r_OK, every other one r_FpIdAlreadyExist.
TEST_P(Crashes, StationsEnrollingTheSamePairsAtOnceStoreEachOnce) {
    const int stations = 3;
    const long pairs = reliability::Count("RACE_PAIRS", 8);
    auto statuses = stations::Race(std::vector<std::wstring>(stations, connection_), pairs, L"race");
    std::set<Pair> reported;
    for (long i = 0; i < pairs; ++i) {
        std::vector<long> got = statuses[i];
        std::sort(got.begin(), got.end());
        std::vector<long> expected(stations, r_FpIdAlreadyExist);
        expected[0] = r_OK;
        EXPECT_EQ(got, expected) << "pair " << i;
        reported.insert({L"race-" + std::to_wstring(i), i % 10});
    }
    EXPECT_EQ(ExpectIntact(db_, reported, 0), reported);
    // Identifying one of them finds it once.
    ASSERT_EQ(test::Connect(connection_), S_OK);
    test::Identifier identifier;
    const auto outcome = identifier.Identify(L"race-1", 1);
    EXPECT_EQ(outcome.status, v_OK);
    EXPECT_EQ(outcome.matches, (std::vector<Pair>{{L"race-1", 1}}));
}

// A client killed at any point of an enrollment leaves every row it reported, whole, and no
// partial row.
TEST_P(ClientKills, AClientKilledAtRandomPointsLosesNothingItReported) {
    std::mt19937 random(Seed());
    std::uniform_int_distribution<int> delay(20, 600);  // ms after the stream started
    const long kills = reliability::Count("CRASH_KILLS", 12);
    std::set<Pair> reported;
    for (long k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        const std::wstring prefix = L"k" + std::to_wstring(k) + L"-";
        const std::wstring log = BuildFile(L"crash-" + prefix + L".log");
        DeleteFileW(log.c_str());
        const std::wstring tag = prefix + std::to_wstring(GetCurrentProcessId());
        ChildGuard child{StartChild(
            L"Stream",
            {{L"VANTOR_CRASH_PREFIX", prefix}, {L"VANTOR_CRASH_CONNECTION", connection_}, {L"VANTOR_CRASH_LOG", log}},
            tag)};
        ASSERT_NE(child.process, nullptr);
        // Until the client says it is enrolling (or has ended: a failure).
        for (const ULONGLONG deadline = GetTickCount64() + 30000;
             GetTickCount64() < deadline && WaitForSingleObject(child.process, 10) == WAIT_TIMEOUT;) {
            const auto lines = Lines(log);
            if (!lines.empty() && lines.front() == "started") break;
        }
        ASSERT_FALSE(Lines(log).empty() || WaitForSingleObject(child.process, 0) != WAIT_TIMEOUT)
            << "the client did not start";
        Sleep(static_cast<DWORD>(delay(random)));
        ASSERT_TRUE(KillChild(tag));
        ASSERT_EQ(WaitForSingleObject(child.process, 30000), WAIT_OBJECT_0);
        for (const std::string& line : Lines(log)) {
            char id[64] = {};
            long finger = -1;
            if (sscanf(line.c_str(), "ok %63s %ld", id, &finger) == 2)
                reported.insert({std::wstring(id, id + strlen(id)), finger});
        }
        ExpectIntact(db_, reported, static_cast<size_t>(k + 1));
    }
    printf("figure crash_client_kills: %ld kills, %zu enrollments reported r_OK, every one stored\n", kills,
           reported.size());
}

// The race on every database; the kills on SQLite and PostgreSQL (a killed client is the same to
// every server).
INSTANTIATE_TEST_SUITE_P(Databases, Crashes, testing::ValuesIn(test::kEngines), test::EngineTestName);
INSTANTIATE_TEST_SUITE_P(Databases, ClientKills, testing::Values(test::Engine::SQLite, test::Engine::PostgreSQL),
                         test::EngineTestName);

// ---- a PostgreSQL server killed under load -----------------------------------------------------

// A server of the test's own (own port and data folder), so that no other test meets its outage.
class OwnPostgres {
public:
    OwnPostgres() {
        const std::wstring shared = test::ServerConnection(test::Engine::PostgreSQL);
        const std::wstring sharedPort = test::ConnectionValue(shared, L"port");
        if (sharedPort.empty()) return;
        const long port = std::stol(sharedPort) + 1500;
        port_ = std::to_string(port);
        connection_ = test::WithConnectionValue(shared, L"port", std::to_wstring(port));
        available_ = Run("start");
    }
    ~OwnPostgres() {
        if (available_) Run("stop");
    }
    bool Available() const { return available_; }
    const std::wstring& Connection() const { return connection_; }
    bool Run(const char* action) const {
        return reliability::PostgresServer(port_, "/tmp/vantor-pg-crash-" + port_, action);
    }

private:
    std::string port_;
    std::wstring connection_;
    bool available_ = false;
};

TEST(ServerCrash, APostgresServerKilledUnderLoadKeepsEveryRowItConfirmed) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world.Reset();
    OwnPostgres server;
    if (!server.Available()) GTEST_SKIP() << "no PostgreSQL server of the test's own";
    // The test support's PostgreSQL database, on this server instead of the shared one.
    Database db = Database::OnServer(test::Engine::PostgreSQL, server.Connection(), L"reliability_crash_server");
    ASSERT_TRUE(db.Available());
    db.ResetTable();

    std::mt19937 random(Seed());
    std::uniform_int_distribution<int> delay(100, 700);
    const long kills = reliability::Count("SERVER_KILLS", 3);
    // A client enrolls on a thread (an apartment) of its own while this thread kills the server
    // with SIGKILL after a random while and starts it again (crash recovery), again and again.
    std::atomic<bool> done{false};
    std::set<Pair> reported;
    long attempts = 0;
    std::thread client([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            test::ReaderWorld world;
            while (!done || attempts == 0) {
                // As a client does after a failure: a new connection and a new enrollment object.
                if (FAILED(test::Connect(db.ConnectionString()))) {
                    Sleep(50);
                    continue;
                }
                test::Enroller enroller;
                if (FAILED(enroller.created)) continue;
                for (long status = r_OK; status == r_OK && !done;) {
                    const std::wstring id = L"s-" + std::to_wstring(attempts);
                    status = enroller.Enroll(id, attempts % 10);
                    if (status == r_OK) reported.insert({id, attempts % 10});
                    ++attempts;
                }
            }
        }
        CoUninitialize();
    });
    long restarted = 0;
    for (long k = 0; k < kills; ++k) {
        Sleep(static_cast<DWORD>(delay(random)));
        server.Run("kill");
        Sleep(100);
        if (server.Run("start")) ++restarted;
    }
    Sleep(300);
    done = true;
    client.join();
    EXPECT_EQ(restarted, kills);
    ExpectIntact(db, reported, static_cast<size_t>(kills));
    printf("figure crash_server_kills: %ld kills, %ld enrollments, %zu reported r_OK, every one stored\n", kills,
           attempts, reported.size());
}

}  // namespace
