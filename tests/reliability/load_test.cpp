// Load on one database server (PostgreSQL, MariaDB): eight threads, each its own apartment and connection, each
// enrolling and identifying N fingers; and two processes enrolling at once. Every r_OK is exactly
// one stored row, nothing else is stored, and every enrolled finger is found.
//
// The simulated reader is one world per process and a touch goes to the most recently started
// operation, so each thread starts its operation and presents its touches under one mutex (the
// touches are consumed at once, inside Present); the storing, the matching and the message pumps
// run in parallel.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "reliability.h"
#include "support/com_test.h"
#include "support/database.h"

namespace {

using reliability::Narrow;
using test::Database;

std::mutex g_touches;

struct Outcome {
    std::wstring id;
    long finger = 0;
    long enrolled = -1;    // the enrollment's status
    long identified = -1;  // the identification's status
    std::vector<std::pair<std::wstring, long>> matches;
};

// One client thread's work: `count` fingers under IDs "<prefix><i>".
std::vector<Outcome> EnrollAndIdentify(const std::wstring& connection, const std::wstring& prefix, long count) {
    std::vector<Outcome> outcomes;
    StatusConnection status = sc_Fail;
    if (FAILED(test::Connect(connection, &status)) || status != sc_Success) return outcomes;
    test::ReaderWorld world;
    test::Enroller enroller;
    test::Identifier identifier;
    if (FAILED(enroller.created) || !identifier.object) return outcomes;
    // The thread's own rows only: the comparisons stay N per identification, not 8N.
    identifier.Filter(L"ID LIKE '" + prefix + L"*'");
    for (long i = 0; i < count; ++i) {
        Outcome outcome;
        outcome.id = prefix + std::to_wstring(i);
        outcome.finger = i % 10;
        const size_t before = enroller.events.Count(vantor::kFPRegistrationStatus);
        {
            std::lock_guard<std::mutex> lock(g_touches);
            if (reliability::StartEnrollment(enroller, outcome.id, outcome.finger))
                reliability::Touch(world, outcome.id, outcome.finger, 4);
        }
        reliability::AwaitStatuses(enroller, before + 1, 60000);
        auto statuses = reliability::StatusesSince(enroller, before);
        if (!statuses.empty()) outcome.enrolled = statuses.back();

        identifier.object->FPRefresh();
        identifier.events.events.clear();
        {
            std::lock_guard<std::mutex> lock(g_touches);
            identifier.object->FPVerification();
            world.Present(outcome.id.c_str(), outcome.finger);
        }
        test::PumpUntil([&] { return identifier.events.Count(vantor::kFPVerificationStatus) > 0; }, 60000);
        for (const test::Event& e : identifier.events.events) {
            if (e.id == vantor::kFPVerificationID)
                outcome.matches.emplace_back(e.text, e.numbers.empty() ? -1 : e.numbers.back());
            if (e.id == vantor::kFPVerificationStatus) outcome.identified = e.numbers.front();
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

// Every r_OK is one row, every row is an r_OK, and every enrolled finger was found alone.
void Check(Database& db, const std::vector<Outcome>& outcomes, size_t expected) {
    ASSERT_EQ(outcomes.size(), expected) << "a thread could not connect or create its objects";
    std::map<std::pair<std::wstring, long>, int> rows;
    for (const auto& row : db.Rows()) ++rows[{row.id, row.finger}];
    size_t ok = 0;
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(Narrow(o.id));
        EXPECT_EQ(o.enrolled, r_OK);
        if (o.enrolled == r_OK) {
            ++ok;
            EXPECT_EQ((rows[{o.id, o.finger}]), 1);
        }
        EXPECT_EQ(o.identified, v_OK);
        EXPECT_EQ(o.matches, (std::vector<std::pair<std::wstring, long>>{{o.id, o.finger}}));
    }
    size_t stored = 0;
    for (const auto& [pair, n] : rows) stored += static_cast<size_t>(n);
    EXPECT_EQ(stored, ok) << "rows that no enrollment reported";
}

class Load : public testing::TestWithParam<test::Engine> {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        db_ = Database::For(GetParam(), L"reliability_load");
        if (!db_.Available()) GTEST_SKIP() << "no " << db_.Kind() << " test server";
    }
    test::ReaderWorld world_;
    Database db_;
};

TEST_P(Load, EightThreadsEnrollAndIdentifyAgainstOneDatabase) {
    world_.Reset();
    db_.ResetTable();
    const long n = reliability::Count("LOAD_N", 20);
    const int threads = 8;
    std::vector<std::vector<Outcome>> results(threads);
    std::vector<std::thread> workers;
    const ULONGLONG started = GetTickCount64();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            results[t] = EnrollAndIdentify(db_.ConnectionString(), L"t" + std::to_wstring(t) + L"-", n);
            CoUninitialize();
        });
    }
    for (auto& w : workers) w.join();
    const double seconds = (GetTickCount64() - started) / 1000.0;
    std::vector<Outcome> all;
    for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
    Check(db_, all, static_cast<size_t>(threads * n));
    printf("figure load_threads %s: %d threads x %ld enrollments and identifications in %.1f s\n", db_.Kind(), threads,
           n, seconds);

    // Unfiltered, on this thread: one finger of each thread is found among all rows, alone.
    ASSERT_EQ(test::Connect(db_.ConnectionString()), S_OK);
    test::Identifier identifier;
    for (int t = 0; t < threads; ++t) {
        const std::wstring id = L"t" + std::to_wstring(t) + L"-" + std::to_wstring(n - 1);
        auto outcome = identifier.Identify(id, (n - 1) % 10);
        EXPECT_EQ(outcome.status, v_OK) << Narrow(id);
        EXPECT_EQ(outcome.matches, (std::vector<std::pair<std::wstring, long>>{{id, (n - 1) % 10}}));
    }
}

// The child side of the test below: runs only when the parent started this program for it.
TEST_P(Load, ChildProcess) {
    char prefix[16] = {};
    if (!GetEnvironmentVariableA("VANTOR_LOAD_CHILD", prefix, sizeof prefix)) GTEST_SKIP() << "run by the parent";
    world_.Reset();
    const long n = reliability::Count("LOAD_N", 20);
    auto outcomes = EnrollAndIdentify(db_.ConnectionString(), std::wstring(prefix, prefix + strlen(prefix)), n);
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(n));
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.enrolled, r_OK) << Narrow(o.id);
        EXPECT_EQ(o.identified, v_OK) << Narrow(o.id);
    }
}

TEST_P(Load, TwoProcessesEnrollAtOnce) {
    if (GetEnvironmentVariableA("VANTOR_LOAD_CHILD", nullptr, 0)) GTEST_SKIP() << "a child process";
    db_.ResetTable();
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::vector<PROCESS_INFORMATION> children;
    for (const wchar_t* prefix : {L"p0-", L"p1-"}) {
        SetEnvironmentVariableW(L"VANTOR_LOAD_CHILD", prefix);
        const std::string engine = db_.Kind();
        std::wstring line = L"\"" + std::wstring(program) + L"\" --gtest_filter=Servers/Load.ChildProcess/" +
                            std::wstring(engine.begin(), engine.end());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(
            CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
        CloseHandle(process.hThread);
        children.push_back(process);
    }
    SetEnvironmentVariableW(L"VANTOR_LOAD_CHILD", nullptr);
    for (auto& child : children) {
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 240000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(child.hProcess, &code);
        EXPECT_EQ(code, 0u) << "a child process failed (its output is above)";
        CloseHandle(child.hProcess);
    }
    const long n = reliability::Count("LOAD_N", 20);
    auto rows = db_.Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(2 * n));
    std::map<std::wstring, int> ids;
    for (const auto& row : rows) ++ids[row.id];
    for (const wchar_t* prefix : {L"p0-", L"p1-"})
        for (long i = 0; i < n; ++i) EXPECT_EQ(ids[prefix + std::to_wstring(i)], 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, Load, testing::ValuesIn(test::kServerEngines), test::EngineTestName);

}  // namespace
