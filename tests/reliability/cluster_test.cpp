// Replicated databases: a 3-node Galera cluster (scripts/galera) and a PostgreSQL primary with two
// streaming standbys, one of them synchronous (scripts/postgres-cluster). Stations racing through
// different nodes, a node killed under a station that keeps its objects, a primary killed and a
// standby promoted, a standby lost, a station on a read-only standby. What must hold: no status
// that is untrue (a stored pair told r_RegFailed, an r_OK row lost), each pair stored once on
// every node, and kept objects that work again once the client switches its connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "reliability.h"
#include "stations.h"
#include "support/com_test.h"
#include "support/database.h"
#include "support/library.h"
#include "support/setup_tool.h"

namespace {

using reliability::Narrow;
using stations::Pair;
using test::Database;
using test::Engine;

// Each pair's statuses: one station r_OK, every other r_FpIdAlreadyExist. The pairs reported r_OK.
std::set<Pair> ExpectOneWinnerAPair(const std::map<long, std::vector<long>>& statuses, long pairs, size_t stations) {
    std::set<Pair> reported;
    for (long i = 0; i < pairs; ++i) {
        const auto found = statuses.find(i);
        std::vector<long> got = found == statuses.end() ? std::vector<long>{} : found->second;
        std::sort(got.begin(), got.end());
        std::vector<long> expected(stations, r_FpIdAlreadyExist);
        expected[0] = r_OK;
        EXPECT_EQ(got, expected) << "pair " << i;
        reported.insert({L"race-" + std::to_wstring(i), i % 10});
    }
    return reported;
}

// ---- Galera --------------------------------------------------------------------------------------

class Galera : public testing::Test {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
        for (int n = 1; n <= 3; ++n) {
            nodes_.push_back(Database::Node(Engine::MariaDB, (L"VANTOR_GALERA_" + std::to_wstring(n)).c_str()));
            if (!nodes_.back().Available()) GTEST_SKIP() << "no Galera test cluster";
        }
        // Every node up (a test before may have killed one); the table made anew through node 1.
        ASSERT_TRUE(reliability::Cluster("galera", "start"));
        nodes_[0].ResetTable();
    }

    // The node's connection string as a station on the cluster should have it: reads wait until
    // the node has applied what the cluster committed before them.
    std::wstring Station(size_t node) const {
        return nodes_[node].ConnectionString() + L";InitStmt=SET SESSION wsrep_sync_wait=1";
    }

    // Every node holds the same rows, each pair once and whole, those reported r_OK among them.
    // A node applies the others' commits a moment after they return: a causal read on the node
    // first waits until it has applied every one before it.
    void ExpectEveryNodeTheSame(const std::set<Pair>& reported, size_t unreported) {
        std::set<Pair> first;
        for (size_t n = 0; n < nodes_.size(); ++n) {
            SCOPED_TRACE("node " + std::to_string(n + 1));
            EXPECT_GE(test::Session(Station(n)).Number(L"SELECT COUNT(*) FROM Fingerprint_T"), 0);
            const std::set<Pair> stored = stations::ExpectIntact(nodes_[n], reported, unreported);
            if (n == 0) first = stored;
            EXPECT_EQ(stored, first);
        }
    }

    test::ReaderWorld world_;
    std::vector<Database> nodes_;
};

// Three stations, each through a node of its own, enroll the same pairs at the same moment: the
// node of every station but the first to commit refuses the row as a certification conflict
// (SQLSTATE 40001), and the station counts the pair again through that node. With the connection
// string the documents give (reads wait for the node to apply what the cluster committed before
// them) each loser is told r_FpIdAlreadyExist. Without it the count may in principle run before
// the node has applied the winner's row: the outcome is then r_RegFailed at worst, never an
// untrue r_OK or a pair stored twice, and the figure says how often it happened.
TEST_F(Galera, StationsRacingThroughThreeNodesAreToldTheTruthAndStoreEachPairOnce) {
    const long pairs = reliability::Count("CLUSTER_RACE_PAIRS", 24);
    for (const bool causalReads : {true, false}) {
        SCOPED_TRACE(causalReads ? "with wsrep_sync_wait" : "without wsrep_sync_wait");
        nodes_[0].ResetTable();
        std::vector<std::wstring> stations;
        for (size_t n = 0; n < nodes_.size(); ++n)
            stations.push_back(causalReads ? Station(n) : nodes_[n].ConnectionString());
        const auto statuses = stations::Race(stations, pairs, L"galera-race");
        if (causalReads) {
            ExpectEveryNodeTheSame(ExpectOneWinnerAPair(statuses, pairs, stations.size()), 0);
            continue;
        }
        std::set<Pair> reported;
        long failed = 0;
        for (const auto& [pair, got] : statuses) {
            EXPECT_LE(std::count(got.begin(), got.end(), r_OK), 1) << "pair " << pair;
            for (long status : got) {
                EXPECT_TRUE(status == r_OK || status == r_FpIdAlreadyExist || status == r_RegFailed) << status;
                failed += status == r_RegFailed;
            }
            if (std::count(got.begin(), got.end(), r_OK) == 1)
                reported.insert({L"race-" + std::to_wstring(pair), pair % 10});
        }
        ExpectEveryNodeTheSame(reported, static_cast<size_t>(failed));
        printf("figure galera_race_without_sync_wait: %ld lost races, %ld told r_RegFailed\n", pairs * 2, failed);
    }
}

// A station keeps its enrollment and identification objects when its node dies: it switches to
// another node, and the next enrollment and identification on the same objects succeed.
TEST_F(Galera, KeptObjectsWorkAgainAfterTheirNodeIsKilledAndTheClientSwitches) {
    ASSERT_EQ(test::Connect(Station(0)), S_OK);
    test::Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    test::Identifier identifier;
    for (long finger = 0; finger < 3; ++finger) EXPECT_EQ(enroller.Enroll(L"kept", finger), r_OK);

    ASSERT_TRUE(reliability::Cluster("galera", "kill 1"));
    // The cluster takes writes again once it has evicted the node (evs.suspect_timeout).
    const ULONGLONG killed = GetTickCount64();
    ASSERT_TRUE(nodes_[1].Execute(L"INSERT INTO Fingerprint_T VALUES ('stall-probe', 0, x'00')"));
    printf("figure galera_write_stall_ms: %llu\n", GetTickCount64() - killed);
    ASSERT_TRUE(nodes_[1].Execute(L"DELETE FROM Fingerprint_T WHERE ID = 'stall-probe'"));

    ASSERT_EQ(test::Connect(Station(1)), S_OK);
    EXPECT_EQ(enroller.Enroll(L"kept", 3), r_OK);
    ASSERT_EQ(identifier.object->FPRefresh(), S_OK);
    const auto outcome = identifier.Identify(L"kept", 3);
    EXPECT_EQ(outcome.status, v_OK);
    EXPECT_EQ(outcome.matches, (std::vector<Pair>{{L"kept", 3}}));

    ASSERT_TRUE(reliability::Cluster("galera", "rejoin 1"));
    const std::set<Pair> reported = {{L"kept", 0}, {L"kept", 1}, {L"kept", 2}, {L"kept", 3}};
    ExpectEveryNodeTheSame(reported, 0);
}

// With wsrep_mode=REQUIRED_PRIMARY_KEY, as managed Galera services run it, a table without a
// primary key is refused; the set-up tool's table is accepted and takes enrollments.
TEST_F(Galera, TheSetUpToolsTableIsAcceptedWhereTablesNeedAPrimaryKey) {
    ASSERT_TRUE(reliability::Cluster("galera", "sql 1 \"SET GLOBAL wsrep_mode = 'REQUIRED_PRIMARY_KEY'\""));
    struct Restore {
        ~Restore() { reliability::Cluster("galera", "sql 1 \"SET GLOBAL wsrep_mode = ''\""); }
    } restore;
    nodes_[0].DropTable();
    std::wstring error;
    EXPECT_FALSE(
        nodes_[0].Execute(L"CREATE TABLE Fingerprint_T (ID varchar(255) NOT NULL, Finger integer NOT NULL, "
                          L"FingerData longblob)",
                          &error));
    EXPECT_NE(error.find(L"Galera"), std::wstring::npos) << Narrow(error);
    nodes_[0].DropTable();
    ASSERT_EQ(test::RunSetUpTool({nodes_[0].ConnectionString()}), 0u);
    ASSERT_EQ(test::Connect(Station(0)), S_OK);
    test::Enroller enroller;
    EXPECT_EQ(enroller.Enroll(L"keyed", 5), r_OK);
    ExpectEveryNodeTheSame({{L"keyed", 5}}, 0);
}

// ---- PostgreSQL with standbys --------------------------------------------------------------------

class PostgresStandbys : public testing::Test {
protected:
    void SetUp() override {
        if (!world_.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
        world_.Reset();
        for (const wchar_t* node : {L"VANTOR_PGC_PRIMARY", L"VANTOR_PGC_S1", L"VANTOR_PGC_S2"}) {
            nodes_.push_back(Database::Node(Engine::PostgreSQL, node));
            if (!nodes_.back().Available()) GTEST_SKIP() << "no PostgreSQL test cluster";
        }
        // A primary and both standbys as the cluster starts them (a test before may have killed
        // or promoted one), the table made anew on the primary.
        ASSERT_TRUE(reliability::Cluster("postgres-cluster", "start"));
        primary().ResetTable();
    }

    Database& primary() { return nodes_[0]; }
    Database& s1() { return nodes_[1]; }

    test::ReaderWorld world_;
    std::vector<Database> nodes_;
};

// A station enrolls at full speed while the primary is killed; the standby promoted (the one that
// received the most) holds every row that was told r_OK.
TEST_F(PostgresStandbys, APromotedSynchronousStandbyHoldsEveryRowToldROk) {
    const std::wstring log = stations::BuildFile(L"pg-failover.log");
    DeleteFileW(log.c_str());
    const std::wstring tag = L"failover-" + std::to_wstring(GetCurrentProcessId());
    stations::ChildGuard child{stations::StartChild(L"Stream",
                                                    {{L"VANTOR_CRASH_PREFIX", L"f-"},
                                                     {L"VANTOR_CRASH_CONNECTION", primary().ConnectionString()},
                                                     {L"VANTOR_CRASH_LOG", log}},
                                                    tag)};
    ASSERT_NE(child.process, nullptr);
    // Until a good number of rows were told r_OK.
    for (const ULONGLONG deadline = GetTickCount64() + 30000; GetTickCount64() < deadline &&
                                                              WaitForSingleObject(child.process, 20) == WAIT_TIMEOUT &&
                                                              stations::Lines(log).size() < 40;) {
    }
    ASSERT_GE(stations::Lines(log).size(), 40u) << "the station did not enroll";
    ASSERT_TRUE(reliability::Cluster("postgres-cluster", "kill primary"));
    Sleep(200);
    ASSERT_TRUE(stations::KillChild(tag));
    ASSERT_EQ(WaitForSingleObject(child.process, 30000), WAIT_OBJECT_0);
    // A commit was confirmed once either standby had it: the one that received the most is
    // promoted, as an operator's failover tool does.
    ASSERT_TRUE(reliability::Cluster("postgres-cluster", "promote newest"));
    Database* promoted = nullptr;
    for (size_t n = 1; n < nodes_.size(); ++n) {
        const std::wstring role = L"SELECT CASE WHEN pg_is_in_recovery() THEN 'standby' ELSE 'primary' END";
        if (nodes_[n].Value(role) == L"primary") promoted = &nodes_[n];
    }
    ASSERT_NE(promoted, nullptr);

    std::set<Pair> reported;
    for (const std::string& line : stations::Lines(log)) {
        char id[64] = {};
        long finger = -1;
        if (sscanf(line.c_str(), "ok %63s %ld", id, &finger) == 2)
            reported.insert({std::wstring(id, id + strlen(id)), finger});
    }
    // At most one row more than reported: the enrollment whose r_OK the kill cut short.
    stations::ExpectIntact(*promoted, reported, 1);
    printf("figure pg_failover_rows_told_ok: %zu, every one on the promoted standby\n", reported.size());
    // The promoted standby takes enrollments.
    ASSERT_EQ(test::Connect(promoted->ConnectionString()), S_OK);
    test::Enroller enroller;
    EXPECT_EQ(enroller.Enroll(L"after-failover", 1), r_OK);
}

// Losing one of the two standbys of 'ANY 1 (s1, s2)' changes nothing for the stations: every
// enrollment is r_OK and stored on the primary and on the standby left.
TEST_F(PostgresStandbys, OneStandbyLostDuringEnrollmentsChangesNoStatus) {
    ASSERT_EQ(test::Connect(primary().ConnectionString()), S_OK);
    test::Enroller enroller;
    std::set<Pair> reported;
    for (long i = 0; i < 10; ++i) {
        if (i == 4) {
            ASSERT_TRUE(reliability::Cluster("postgres-cluster", "kill s2"));
        }
        const std::wstring id = L"lost-standby-" + std::to_wstring(i);
        EXPECT_EQ(enroller.Enroll(id, i % 10), r_OK) << i;
        reported.insert({id, i % 10});
    }
    stations::ExpectIntact(primary(), reported, 0);
    // The standby left has them once it has applied them (a synchronous commit waits for the
    // standby's flush, not its replay).
    for (const ULONGLONG deadline = GetTickCount64() + 10000;
         GetTickCount64() < deadline && s1().Rows().size() < reported.size();)
        Sleep(50);
    stations::ExpectIntact(s1(), reported, 0);
}

// A station on a read-only standby: its objects are created and identify, but an enrollment
// fails at the store (SQLSTATE 25006) with r_RegFailed, and nothing is stored.
TEST_F(PostgresStandbys, AStationOnAReadOnlyStandbyStoresNothing) {
    ASSERT_EQ(test::Connect(s1().ConnectionString()), S_OK);
    test::Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    EXPECT_EQ(enroller.Enroll(L"standby", 2), r_RegFailed);
    EXPECT_TRUE(primary().Rows().empty());
    test::Identifier identifier;
    EXPECT_EQ(identifier.Identify(L"standby", 2).status, v_NotFound);
}

}  // namespace
