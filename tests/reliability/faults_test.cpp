// Faults during enrollment and identification: the database server going away and coming back,
// an SQLite file that is read-only, locked or deleted, a missing ODBC driver, the reader
// unplugged and errors of the reader SDK at each stage of a capture, and picture paths that
// cannot be written. Each ends in the status the library names, stores no partial row, and the
// component works again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "reliability.h"
#include "support/bitmap_file.h"
#include "support/com_test.h"
#include "support/database.h"

namespace {

using reliability::AwaitStatuses;
using reliability::Narrow;
using reliability::StartEnrollment;
using reliability::StatusesSince;
using reliability::Touch;
using test::Database;
using test::Enroller;
using test::Identifier;

// The stages of an enrollment at which a fault strikes.
enum class Stage { BeforeStart, BetweenSamples, BeforeDone };
const char* Name(Stage stage) {
    return stage == Stage::BeforeStart      ? "before FPRegistration"
           : stage == Stage::BetweenSamples ? "between samples"
                                            : "before Done";
}

// Runs one enrollment of (id, finger) with `fault` applied at `stage`: the statuses it reported.
std::vector<long> EnrollWithFault(Enroller& enroller, test::ReaderWorld& world, const std::wstring& id, long finger,
                                  Stage stage, const std::function<void()>& fault) {
    const size_t before = enroller.events.Count(vantor::kFPRegistrationStatus);
    if (stage == Stage::BeforeStart) fault();
    if (StartEnrollment(enroller, id, finger)) {
        Touch(world, id, finger, 2);
        test::PumpPending();
        if (stage == Stage::BetweenSamples) fault();
        Touch(world, id, finger, 2);  // the events wait for the pump; Done is the last of them
        if (stage == Stage::BeforeDone) fault();
    } else if (stage != Stage::BeforeStart) {
        fault();
    }
    AwaitStatuses(enroller, before + 1);
    test::PumpPending();
    return StatusesSince(enroller, before);
}

// Every row of the table carries a pair that was reported r_OK, once.
void ExpectRowsAre(Database& db, std::vector<std::pair<std::wstring, long>> expected) {
    std::sort(expected.begin(), expected.end());
    auto rows = db.Rows();
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].first);
        EXPECT_EQ(rows[i].finger, expected[i].second);
        EXPECT_GT(rows[i].data.size(), 16u) << "a row without a usable template";
    }
}

// ---- a database server stopped and started again -----------------------------------------------

// A test on one engine's server, the table empty and the reader stand-in reset.
class OnServer : public testing::TestWithParam<test::Engine> {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        db_ = Database::For(GetParam(), L"reliability_faults");
        if (!db_.Available()) GTEST_SKIP() << "no " << db_.Kind() << " test server";
        world_.Reset();
        db_.ResetTable();
    }

    test::ReaderWorld world_;
    Database db_;
};

class ServerRestart : public OnServer {
protected:
    void SetUp() override {
        OnServer::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(test::Connect(db_.ConnectionString()), S_OK);
    }
    void TearDown() override {
        // Whatever happened, the server runs again for the tests after this one.
        if (stopped_) {
            EXPECT_TRUE(reliability::Server(GetParam(), "start"));
        }
    }
    void Stop() {
        ASSERT_TRUE(reliability::Server(GetParam(), "stop"));
        stopped_ = true;
    }
    void Start() {
        ASSERT_TRUE(reliability::Server(GetParam(), "start"));
        stopped_ = false;
    }

    bool stopped_ = false;
};

// With the server down at any stage the enrollment fails and stores nothing; started again, the
// server takes the next enrollment, once the client has opened a new connection.
TEST_P(ServerRestart, AnEnrollmentFailsWhileTheServerIsDownAndWorksOnceItIsBack) {
    const Stage stages[] = {Stage::BeforeStart, Stage::BetweenSamples, Stage::BeforeDone};
    std::vector<std::pair<std::wstring, long>> stored;
    long finger = 0;
    for (Stage stage : stages) {
        SCOPED_TRACE(Name(stage));
        world_.Reset();
        Enroller enroller;
        ASSERT_EQ(enroller.created, S_OK);
        const std::wstring id = L"down-" + std::to_wstring(finger);
        const long starts = world_.StartCount();
        EXPECT_EQ(EnrollWithFault(enroller, world_, id, finger, stage, [&] { Stop(); }),
                  (std::vector<long>{r_RegFailed}));
        if (stage == Stage::BeforeStart) {
            EXPECT_EQ(world_.StartCount(), starts) << "no capture starts without the existence check";
        }
        Start();
        ExpectRowsAre(db_, stored);

        // The old connection died with the server: the object keeps failing cleanly ...
        world_.Reset();
        EXPECT_EQ(enroller.Enroll(id, finger), r_RegFailed);
        ExpectRowsAre(db_, stored);
        // ... and a new connection brings everything back.
        ASSERT_EQ(test::Connect(db_.ConnectionString()), S_OK);
        Enroller again;
        ASSERT_EQ(again.created, S_OK);
        EXPECT_EQ(again.Enroll(id, finger), r_OK);
        stored.emplace_back(id, finger);
        ExpectRowsAre(db_, stored);
        ++finger;
    }
}

// A server restart between two steps that each succeed on their own: the existence check before
// the restart and the store after it. The dead connection must not store half a row.
TEST_P(ServerRestart, ARestartDuringTheCaptureStoresNothing) {
    Enroller enroller;
    ASSERT_TRUE(StartEnrollment(enroller, L"restart", 3));
    Touch(world_, L"restart", 3, 2);
    test::PumpPending();
    Stop();
    Start();
    Touch(world_, L"restart", 3, 2);
    ASSERT_TRUE(AwaitStatuses(enroller, 1));
    EXPECT_EQ(enroller.Statuses(), (std::vector<long>{r_RegFailed}));
    ExpectRowsAre(db_, {});
}

TEST_P(ServerRestart, IdentificationBeforeAndAfterTheSnapshot) {
    {
        Enroller enroller;
        ASSERT_EQ(enroller.Enroll(L"ident", 6), r_OK);
    }
    Identifier early;  // its snapshot is a client-side copy taken now
    Stop();
    // Created while the server is down: created all the same, without a snapshot, which is a
    // failure of every identification, not "not found".
    Identifier late;
    EXPECT_EQ(late.Identify(L"ident", 6).status, v_VerFailed);
    // The copy taken before needs no server to identify, but cannot be re-read; the failed
    // re-read closes it.
    auto outcome = early.Identify(L"ident", 6);
    EXPECT_EQ(outcome.status, v_OK);
    EXPECT_EQ(outcome.matches.size(), 1u);
    EXPECT_TRUE(FAILED(early.object->FPRefresh()));
    EXPECT_FALSE(test::ErrorDescription().empty());
    EXPECT_EQ(early.Identify(L"ident", 6).status, v_VerFailed);
    Start();
    // As a client does after a restart: a new connection; then one FPRefresh brings each
    // identification object back.
    ASSERT_EQ(test::Connect(db_.ConnectionString()), S_OK);
    for (Identifier* identifier : {&early, &late}) {
        EXPECT_EQ(identifier->object->FPRefresh(), S_OK) << Narrow(test::ErrorDescription());
        EXPECT_EQ(identifier->Identify(L"ident", 6).status, v_OK);
    }
    Identifier after;
    EXPECT_EQ(after.Identify(L"ident", 6).status, v_OK);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerRestart, testing::ValuesIn(test::kServerEngines), test::EngineTestName);

// ---- the SQLite file ---------------------------------------------------------------------------

// Holds a lock through a connection of its own (not the library's), on a thread of its own, from
// the statements `take` until `release` runs when the object is released.
class HeldLock {
public:
    HeldLock(const std::wstring& connection, std::vector<std::wstring> take, std::wstring release) {
        thread_ = std::thread([this, connection, take = std::move(take), release = std::move(release)] {
            test::Session session(connection);
            bool ok = session.Connected();
            for (const std::wstring& statement : take) ok = ok && session.Execute(statement);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                held_ = ok;
                ready_ = true;
            }
            changed_.notify_all();
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return released_; });
            if (ok) session.Execute(release);
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ready_; });
    }
    ~HeldLock() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false, held_ = false, released_ = false;
};

// An exclusive transaction on an SQLite file.
struct ExclusiveLock : HeldLock {
    explicit ExclusiveLock(const std::wstring& connection) : HeldLock(connection, {L"BEGIN EXCLUSIVE"}, L"ROLLBACK") {}
};

class SqliteFaults : public testing::Test {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
        path_ = test::BuildTreePath(L"reliability_faults.db");
        // A short busy timeout: a locked file fails within a second instead of the driver's default.
        db_ = Database::Sqlite(L"reliability_faults");
        connection_ = db_.ConnectionString() + L";Timeout=500";
        db_.ResetTable();
        ASSERT_EQ(test::Connect(connection_), S_OK);
    }
    void TearDown() override {
        if (immutable_) reliability::RunHost("chattr -i '" + Narrow(path_) + "'");
    }

    // The file made read-only in a way that holds for every user (root included).
    bool MakeReadOnly() {
        immutable_ = reliability::RunHost("chattr +i '" + Narrow(path_) + "'") == 0;
        return immutable_;
    }
    void MakeWritable() {
        reliability::RunHost("chattr -i '" + Narrow(path_) + "'");
        immutable_ = false;
    }

    test::ReaderWorld world_;
    Database db_;
    std::wstring path_, connection_;
    bool immutable_ = false;
};

TEST_F(SqliteFaults, AReadOnlyFileRefusesTheRowAndANewConnectionTakesItOnceWritable) {
    Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    ASSERT_EQ(enroller.Enroll(L"before", 1), r_OK);
    for (Stage stage : {Stage::BeforeStart, Stage::BetweenSamples}) {
        SCOPED_TRACE(Name(stage));
        world_.Reset();
        bool made = false;
        auto statuses = EnrollWithFault(enroller, world_, L"ro", 2, stage, [&] { made = MakeReadOnly(); });
        if (!made) GTEST_SKIP() << "chattr +i is not available on this file system";
        // Reading still works, so the check passes and the capture runs; the store fails.
        EXPECT_EQ(statuses, (std::vector<long>{r_RegFailed}));
        MakeWritable();
        ExpectRowsAre(db_, {{L"before", 1}});
    }
    ASSERT_EQ(test::Connect(connection_), S_OK);
    Enroller again;
    EXPECT_EQ(again.Enroll(L"ro", 2), r_OK);
    ExpectRowsAre(db_, {{L"before", 1}, {L"ro", 2}});
}

// The connection that met the read-only file, used again once the file is writable: each
// enrollment must either store its row and say r_OK, or store nothing and say r_RegFailed.
TEST_F(SqliteFaults, AConnectionThatMetAReadOnlyFileNeverStoresARowItReportsAsFailed) {
    Enroller enroller;
    ASSERT_EQ(enroller.Enroll(L"before", 1), r_OK);
    world_.Reset();
    bool made = false;
    EXPECT_EQ(EnrollWithFault(enroller, world_, L"ro", 2, Stage::BetweenSamples, [&] { made = MakeReadOnly(); }),
              (std::vector<long>{r_RegFailed}));
    ASSERT_TRUE(made);
    MakeWritable();
    world_.Reset();
    const long status = enroller.Enroll(L"ro", 2);
    if (status == r_OK) {
        ExpectRowsAre(db_, {{L"before", 1}, {L"ro", 2}});
    } else {
        EXPECT_EQ(status, r_RegFailed);
        ExpectRowsAre(db_, {{L"before", 1}});
    }
}

TEST_F(SqliteFaults, AFileLockedByAnotherConnectionFailsAndWorksOnceReleased) {
    Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    for (Stage stage : {Stage::BeforeStart, Stage::BetweenSamples, Stage::BeforeDone}) {
        SCOPED_TRACE(Name(stage));
        world_.Reset();
        std::unique_ptr<ExclusiveLock> lock;
        const long starts = world_.StartCount();
        auto statuses = EnrollWithFault(enroller, world_, L"locked", 4, stage,
                                        [&] { lock = std::make_unique<ExclusiveLock>(db_.ConnectionString()); });
        ASSERT_TRUE(lock && lock->Held());
        EXPECT_EQ(statuses, (std::vector<long>{r_RegFailed}));
        if (stage == Stage::BeforeStart) {
            EXPECT_EQ(world_.StartCount(), starts);
        }
        lock.reset();
        ExpectRowsAre(db_, {});
    }
    world_.Reset();
    EXPECT_EQ(enroller.Enroll(L"locked", 4), r_OK);
    ExpectRowsAre(db_, {{L"locked", 4}});
}

// A file locked past the driver's timeout fails the re-read and closes the snapshot; once the lock
// is gone, one FPRefresh brings the same object back.
TEST_F(SqliteFaults, AnIdentificationObjectRecoversAfterARefreshFailedOnALock) {
    {
        Enroller enroller;
        ASSERT_EQ(enroller.Enroll(L"kept", 3), r_OK);
    }
    Identifier identifier;
    ASSERT_EQ(identifier.Identify(L"kept", 3).status, v_OK);
    {
        ExclusiveLock lock(db_.ConnectionString());
        ASSERT_TRUE(lock.Held());
        EXPECT_TRUE(FAILED(identifier.object->FPRefresh()));
        EXPECT_EQ(identifier.Identify(L"kept", 3).status, v_VerFailed);
    }
    EXPECT_EQ(identifier.Identify(L"kept", 3).status, v_VerFailed) << "only FPRefresh opens the snapshot again";
    EXPECT_EQ(identifier.object->FPRefresh(), S_OK) << Narrow(test::ErrorDescription());
    EXPECT_EQ(identifier.Identify(L"kept", 3).status, v_OK);
}

// An object created on a thread whose connection is not open yet answers v_VerFailed, and works
// after ActiveConnection and one FPRefresh.
TEST_F(SqliteFaults, AnIdentificationObjectMadeBeforeTheConnectionWorksAfterAFPRefresh) {
    {
        Enroller enroller;
        ASSERT_EQ(enroller.Enroll(L"early", 2), r_OK);
    }
    std::thread([this] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            test::ReaderWorld world;
            Identifier identifier;
            EXPECT_EQ(identifier.Identify(L"early", 2).status, v_VerFailed);
            EXPECT_TRUE(FAILED(identifier.object->FPRefresh())) << "no connection on this thread yet";
            ASSERT_EQ(test::Connect(connection_), S_OK);
            EXPECT_EQ(identifier.object->FPRefresh(), S_OK) << Narrow(test::ErrorDescription());
            EXPECT_EQ(identifier.Identify(L"early", 2).status, v_OK);
        }
        CoUninitialize();
    }).join();
}

TEST_F(SqliteFaults, ADeletedFileLeavesNoTableToWorkOn) {
    {
        Enroller enroller;
        ASSERT_EQ(enroller.Enroll(L"gone", 5), r_OK);
    }
    ASSERT_TRUE(DeleteFileW((L"Z:" + path_).c_str()));
    // A new connection makes a new, empty file: nothing to enroll into, nothing to identify.
    ASSERT_EQ(test::Connect(connection_), S_OK);
    Enroller enroller;
    EXPECT_TRUE(FAILED(enroller.created));
    EXPECT_FALSE(test::ErrorDescription().empty());
    Identifier identifier;
    EXPECT_EQ(identifier.Identify(L"gone", 5).status, v_VerFailed);
    // The table made again: the component works again.
    db_.ResetTable();
    Enroller again;
    ASSERT_EQ(again.created, S_OK);
    EXPECT_EQ(again.Enroll(L"gone", 5), r_OK);
    Identifier found;
    EXPECT_EQ(found.Identify(L"gone", 5).status, v_OK);
}

TEST_F(SqliteFaults, AMissingOdbcDriverFailsTheConnectionAndTheNextOneWorks) {
    EXPECT_TRUE(FAILED(test::Connect(L"Driver={Vantor Missing Driver};Database=" + path_)));
    EXPECT_FALSE(test::ErrorDescription().empty());
    Enroller refused;
    EXPECT_TRUE(FAILED(refused.created));
    Identifier empty;
    EXPECT_EQ(empty.Identify(L"x", 1).status, v_VerFailed);
    ASSERT_EQ(test::Connect(connection_), S_OK);
    Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    EXPECT_EQ(enroller.Enroll(L"driver", 1), r_OK);
}

// ---- lock waits bounded by the connection string ----------------------------------------------

// Per database: what the connection string adds to bound a wait on a lock to about 2 s (as
// docs/database.md recommends it), and how another session holds the table longer than that.
struct LockCase {
    test::Engine engine;
    const wchar_t* bound;
    std::vector<std::wstring> take;
    const wchar_t* release;
    int store_waits = 1;  // how many bounds the store step's INSERT may wait in the driver
};

LockCase LockCaseFor(test::Engine engine) {
    switch (engine) {
    case test::Engine::SQLite:
        // StepAPI=1 as recommended: without it the driver waits once preparing a statement and again
        // running it, twice the bound.
        // The driver runs the INSERT with parameters twice when the first gives up on the lock.
        return {engine, L";StepAPI=1;Timeout=2000", {L"BEGIN EXCLUSIVE"}, L"ROLLBACK", 2};
    case test::Engine::PostgreSQL:
        return {engine,
                L";pqopt={options='-c lock_timeout=2000'}",
                {L"BEGIN", L"LOCK TABLE Fingerprint_T IN ACCESS EXCLUSIVE MODE"},
                L"ROLLBACK"};
    case test::Engine::MariaDB:
        return {engine,
                L";InitStmt={SET SESSION lock_wait_timeout=2, innodb_lock_wait_timeout=2}",
                {L"LOCK TABLES Fingerprint_T WRITE"},
                L"UNLOCK TABLES"};
    default:
        return {};  // not among the test servers
    }
}

constexpr ULONGLONG kBoundMs = 2000;
// What a step may take beyond the bound: delivering the events, a slow machine. (A second
// statement that met the lock would take a second bound: none does.)
constexpr ULONGLONG kMarginMs = 1500;

class LockBound : public OnServer {
protected:
    void SetUp() override {
        OnServer::SetUp();
        if (IsSkipped()) return;
        case_ = LockCaseFor(GetParam());
        connection_ = db_.ConnectionString() + case_.bound;
        ASSERT_EQ(test::Connect(connection_), S_OK) << Narrow(test::ErrorDescription());
    }

    // A step that met the lock ended within `waits` bounds and the margin.
    void Report(const char* what, ULONGLONG took, int waits = 1) {
        EXPECT_LE(took, waits * kBoundMs + kMarginMs) << what << " waited past the bound";
        std::printf("[ lock     ] %s %s: %llu ms\n", db_.Kind(), what, took);
    }
    template <class Step>
    void Timed(const char* what, Step step) {
        const ULONGLONG start = GetTickCount64();
        step();
        Report(what, GetTickCount64() - start);
    }

    LockCase case_;
    std::wstring connection_;
};

// Another session holds the table past the bound: every call that meets the lock gives up within
// the bound, says so in its own way, stores nothing, and the next call after the lock works.
TEST_P(LockBound, EveryCallGivesUpWithinTheBoundAndTheNextOneWorks) {
    {
        Enroller enroller;
        ASSERT_EQ(enroller.Enroll(L"kept", 3), r_OK);
    }
    Identifier identifier;
    ASSERT_EQ(identifier.Identify(L"kept", 3).status, v_OK);
    // The lock is taken when the capture is done: the store step meets it.
    Enroller early;
    ASSERT_EQ(early.created, S_OK);
    world_.Reset();
    std::unique_ptr<HeldLock> lock;
    ULONGLONG locked_at = 0;
    const auto statuses = EnrollWithFault(early, world_, L"new", 4, Stage::BeforeDone, [&] {
        lock = std::make_unique<HeldLock>(db_.ConnectionString(), case_.take, case_.release);
        locked_at = GetTickCount64();
    });
    ASSERT_TRUE(lock && lock->Held());
    Report("the store step", GetTickCount64() - locked_at, case_.store_waits);
    EXPECT_EQ(statuses, (std::vector<long>{r_RegFailed}));
    Timed("creating clsFPRegistration", [] {
        Enroller refused;
        EXPECT_TRUE(FAILED(refused.created));
        EXPECT_FALSE(test::ErrorDescription().empty());
    });
    Timed("FPRefresh", [&] {
        EXPECT_TRUE(FAILED(identifier.object->FPRefresh()));
        EXPECT_FALSE(test::ErrorDescription().empty());
    });
    Timed("the identification", [&] { EXPECT_EQ(identifier.Identify(L"kept", 3).status, v_VerFailed); });
    // Last: a connection that failed leaves the thread without one.
    Timed("ActiveConnection", [&] {
        const HRESULT hr = test::Connect(connection_);
        if (FAILED(hr)) {
            EXPECT_FALSE(test::ErrorDescription().empty());
        }
        std::printf("[ lock     ] %s ActiveConnection %s\n", db_.Kind(), SUCCEEDED(hr) ? "succeeded" : "failed");
    });
    lock.reset();
    ExpectRowsAre(db_, {{L"kept", 3}});
    world_.Reset();
    ASSERT_EQ(test::Connect(connection_), S_OK) << Narrow(test::ErrorDescription());
    EXPECT_EQ(identifier.object->FPRefresh(), S_OK) << Narrow(test::ErrorDescription());
    EXPECT_EQ(identifier.Identify(L"kept", 3).status, v_OK);
    Enroller again;
    ASSERT_EQ(again.created, S_OK);
    EXPECT_EQ(again.Enroll(L"new", 4), r_OK);
    ExpectRowsAre(db_, {{L"kept", 3}, {L"new", 4}});
}

VANTOR_ON_EVERY_DATABASE(LockBound);

// ---- the reader --------------------------------------------------------------------------------

class ReaderFaults : public SqliteFaults {};

// Unplugged and plugged back at each stage: the removal is reported, the capture goes on when the
// reader is back (the operation is not stopped), and the finger is stored once.
TEST_F(ReaderFaults, UnpluggedAndPluggedBackAtEveryStageOfAnEnrollment) {
    Enroller enroller;
    long finger = 0;
    for (Stage stage : {Stage::BetweenSamples, Stage::BeforeDone}) {
        SCOPED_TRACE(Name(stage));
        world_.Reset();
        const std::wstring id = L"plug-" + std::to_wstring(finger);
        const size_t before = enroller.events.Count(vantor::kFPRegistrationStatus);
        ASSERT_TRUE(StartEnrollment(enroller, id, finger));
        if (stage == Stage::BetweenSamples) {
            Touch(world_, id, finger, 2);
            test::PumpPending();
            world_.Unplug();
            Touch(world_, id, finger, 2);  // they wait for the reader
            test::PumpPending();
            world_.Plug();
        } else {
            Touch(world_, id, finger, 4);
            world_.Unplug();  // the operation has finished: nobody hears of it
            world_.Plug();
        }
        ASSERT_TRUE(test::PumpUntil([&] {
            auto s = StatusesSince(enroller, before);
            return !s.empty() && s.back() == r_OK;
        }));
        auto statuses = StatusesSince(enroller, before);
        if (stage == Stage::BetweenSamples) {
            EXPECT_EQ(statuses, (std::vector<long>{r_NoDevice, r_OK}));
        } else {
            EXPECT_EQ(statuses, (std::vector<long>{r_OK}));
        }
        ++finger;
    }
    // Unplugged before the start: no capture starts; plugged back, the object enrolls.
    world_.Reset();
    world_.Unplug();
    EXPECT_EQ(enroller.Enroll(L"plug-late", 9), r_NoDevice);
    world_.Plug();
    EXPECT_EQ(enroller.Enroll(L"plug-late", 9), r_OK);
    ExpectRowsAre(db_, {{L"plug-0", 0}, {L"plug-1", 1}, {L"plug-late", 9}});
}

TEST_F(ReaderFaults, UnpluggedAndPluggedBackDuringAnIdentification) {
    {
        Enroller enroller;
        ASSERT_EQ(enroller.Enroll(L"who", 2), r_OK);
    }
    Identifier identifier;
    ASSERT_EQ(identifier.object->FPVerification(), S_OK);
    world_.Unplug();
    world_.Present(L"who", 2);
    test::PumpPending();
    world_.Plug();
    ASSERT_TRUE(test::PumpUntil([&] { return identifier.events.Count(vantor::kFPVerificationStatus) >= 2; }));
    EXPECT_EQ(identifier.events.Values(vantor::kFPVerificationStatus), (std::vector<long>{v_NoDevice, v_OK}));
    EXPECT_EQ(identifier.Identify(L"who", 2).status, v_OK);
}

// An SDK error at each stage stops the capture with the status its code names; the next
// enrollment of the same object succeeds.
TEST_F(ReaderFaults, SdkErrorsAtEveryStage) {
    const long codes[] = {-1, 0, 1, 12, INT_MAX, INT_MIN};
    Enroller enroller;
    std::vector<std::pair<std::wstring, long>> stored;
    int n = 0;
    for (Stage stage : {Stage::BetweenSamples, Stage::BeforeDone}) {
        for (long code : codes) {
            SCOPED_TRACE(std::string(Name(stage)) + ", code " + std::to_string(code));
            world_.Reset();
            const std::wstring id = L"err-" + std::to_wstring(n++);
            auto statuses = EnrollWithFault(enroller, world_, id, 3, stage, [&] { world_.InjectError(code); });
            if (stage == Stage::BetweenSamples) {
                EXPECT_EQ(statuses, (std::vector<long>{code == -1 ? r_NoDevice : r_RegFailed}));
            } else {
                // Every touch is in: the operation has finished and hears no error.
                EXPECT_EQ(statuses, (std::vector<long>{r_OK}));
                stored.emplace_back(id, 3);
            }
            ExpectRowsAre(db_, stored);
        }
    }
    world_.Reset();
    EXPECT_EQ(enroller.Enroll(L"err-after", 7), r_OK);
    // An error while an identification waits for its touch.
    Identifier identifier;
    for (long code : codes) {
        world_.Reset();
        identifier.events.events.clear();
        ASSERT_EQ(identifier.object->FPVerification(), S_OK);
        world_.InjectError(code);
        ASSERT_TRUE(test::PumpUntil([&] { return identifier.events.Count(vantor::kFPVerificationStatus) > 0; }));
        EXPECT_EQ(identifier.events.Values(vantor::kFPVerificationStatus),
                  (std::vector<long>{code == -1 ? v_NoDevice : v_VerFailed}))
            << code;
    }
    world_.Reset();
    EXPECT_EQ(identifier.Identify(L"err-after", 7).status, v_OK);
}

// ---- the picture path --------------------------------------------------------------------------

// A picture file that cannot be written changes nothing in the capture's outcome.
TEST_F(ReaderFaults, PicturePathsThatCannotBeWrittenLeaveTheOutcomeAlone) {
    const std::wstring folder = test::FreshFolder(L"reliability-pictures");
    const std::wstring readOnly = folder + L"read-only.bmp";
    {
        FILE* file = _wfopen(readOnly.c_str(), L"wb");
        ASSERT_TRUE(file);
        fputs("old picture", file);
        fclose(file);
    }
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    const std::pair<const char*, std::wstring> paths[] = {
        {"missing folder", folder + L"no-such-folder\\sample.bmp"},
        {"read-only file", readOnly},
        {"a directory", folder},
        {"a device name", L"\\\\.\\NUL"},
        {"too long", folder + std::wstring(40000, L'a') + L".bmp"},
    };
    long finger = 0;
    for (const auto& [what, path] : paths) {
        SCOPED_TRACE(what);
        world_.Reset();
        Enroller enroller;
        test::Bstr text(path.c_str());
        ASSERT_EQ(enroller.object->put_PictureSamplePath(text.Get()), S_OK);
        enroller.object->put_PictureSampleWidth(300);
        enroller.object->put_PictureSampleHeight(300);
        const std::wstring id = L"pic-" + std::to_wstring(finger);
        EXPECT_EQ(enroller.Enroll(id, finger), r_OK);
        EXPECT_EQ(enroller.events.Count(vantor::kFPRegistrationImage), 4u);
        Identifier identifier;
        ASSERT_EQ(identifier.object->put_PictureSamplePath(text.Get()), S_OK);
        EXPECT_EQ(identifier.Identify(id, finger).status, v_OK);
        EXPECT_EQ(identifier.events.Count(vantor::kFPVerificationImage), 1u);
        ++finger;
    }
    // The read-only file is either as it was or a whole picture, never a broken one.
    const auto bitmap = test::ReadBitmapFile(readOnly);
    if (!bitmap.valid) {
        FILE* file = _wfopen(readOnly.c_str(), L"rb");
        ASSERT_TRUE(file);
        char text[32] = {};
        fread(text, 1, sizeof text - 1, file);
        fclose(file);
        EXPECT_STREQ(text, "old picture");
    }
    EXPECT_TRUE(test::FileExists(folder));
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
