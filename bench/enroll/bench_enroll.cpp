// bench_enroll.exe [--count N] [--prefill ROWS] [--index] [--postgres|--mariadb]
// Enrollment through clsFPRegistration on the simulated reader, N times (default 1,000) into
// Fingerprint_T, empty or holding ROWS other rows first, against N plain parameterised INSERTs
// of rows of the same size into a table of the same size, each committed on its own as an
// enrollment commits its row; then the library's row insert step by step through the
// data-access layer directly. Figures ("name: value"; with --prefill they end in "_<ROWS>",
// with --index "_indexed" follows, with --postgres or --mariadb they start with "postgres_" or
// "mariadb_"). --index gives
// every table an index on (ID, Finger), which the existence query and the insert recordset's
// sentinel query can use instead of reading the whole table:
//   enroll_done_to_ok_ms         median time from the Done event to FPRegistrationStatus r_OK
//   enroll_cycle_ms              median whole enrollment: FPRegistration (existence query,
//                                start), four touches, the row stored, the status
//   enroll_store_rows_per_second N / the sum of the Done-to-r_OK times
//   plain_insert_rows_per_second N / the time of the plain INSERTs
//   enroll_store_ratio           sum of the Done-to-r_OK times / time of the plain INSERTs
//   store_step_addnew_us, store_step_fields_us, store_step_updatebatch_us, store_step_requery_us
//                                per row: AddNew, the three Fields(name).Value puts,
//                                UpdateBatch(adAffectAll), Requery on an insert recordset
//                                opened as the library opens it; plain_insert_us per plain INSERT;
//                                plain_insert_own_transaction_us per plain INSERT that has a
//                                statement and a transaction of its own, as UpdateBatch does
// Done to r_OK: the four touches are presented, messages are delivered one at a time until the
// fourth FPRegistrationImage has arrived (the last sample event before Done); t0 is taken then,
// t1 inside the sink when FPRegistrationStatus arrives.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VantorSDK.h"
#include "bench_common.h"
#include "store_steps.h"

using namespace bench;

namespace {

constexpr long kTouches = 4;
constexpr int kPlainTemplates = 50;  // templates for the plain INSERTs, made as enrollments make them

std::wstring Person(long i) { return L"bench-enroll-" + std::to_wstring(i); }

std::wstring EnrollId(long i) {
    wchar_t id[32];
    swprintf(id, 32, L"E%07ld", i);
    return id;
}

const wchar_t* const kTables[] = {L"Fingerprint_T", L"Plain_T", L"Steps_T"};

// The three tables made anew, each holding `prefill` rows of other IDs, indexed on request.
bool MakeTables(Odbc& odbc, World& world, long prefill, bool indexed) {
    world.Reset();
    std::vector<std::vector<uint8_t>> others;
    for (int i = 0; prefill > 0 && i < 20; ++i) {
        others.push_back(EnrollOnReader(world, L"bench-enroll-other-" + std::to_wstring(i), i % 10));
        if (others.back().empty()) return false;
    }
    const auto row = [&](long i, std::wstring& id, long& finger, const std::vector<uint8_t>*& data) {
        wchar_t text[32];
        swprintf(text, 32, L"P%08ld", i);
        id = text;
        finger = i % 10;
        data = &others[size_t(i) % others.size()];
    };
    for (const wchar_t* table : kTables) {
        if (!odbc.Run(std::wstring(L"DROP TABLE IF EXISTS ") + table) || !odbc.Run(CreateTableSql(odbc, table)))
            return false;
        for (long from = 0; from < prefill; from += 100000)
            if (!odbc.InsertRows(table, from, std::min(prefill, from + 100000), row, Odbc::Commit::Once)) return false;
        if (indexed && !odbc.Run(std::wstring(L"CREATE INDEX ") + table + L"_ID_Finger ON " + table + L" (ID, Finger)"))
            return false;
    }
    world.Reset();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long count = 1000;
    long prefill = 0;
    bool indexed = false;
    const Server* server = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--count" && i + 1 < argc)
            count = std::atol(argv[++i]);
        else if (arg == "--prefill" && i + 1 < argc)
            prefill = std::atol(argv[++i]);
        else if (arg == "--index")
            indexed = true;
        else if (ServerOfFlag(arg))
            server = ServerOfFlag(arg);
        else {
            std::fprintf(stderr, "usage: bench_enroll [--count N] [--prefill ROWS] [--index] [--postgres|--mariadb]\n");
            return 2;
        }
    }
    std::wstring connection = L"Driver=SQLite3;Database=" + HostPathNextToProgram(L"bench_enroll.db");
    if (server) {
        if (!std::getenv(server->variable)) {
            std::fprintf(stderr, "bench_enroll: %s needs %s\n", server->flag, server->variable);
            return 2;
        }
        connection = ServerPlace(*server, L"bench_enroll");
        if (connection.empty()) return 1;
    }
    const std::string prefix = server ? server->prefix : "";
    const std::string suffix = (prefill > 0 ? Suffix(prefill) : std::string()) + (indexed ? "_indexed" : "");
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int rc = 1;
    {
        World world;
        Odbc odbc;
        if (!world.Available()) {
            std::fprintf(stderr, "bench_enroll: ReaderSim.dll is not registered (scripts/wine --up)\n");
        } else if (!odbc.Connect(connection) || !MakeTables(odbc, world, prefill, indexed) ||
                   !ConnectLibrary(connection)) {
            std::fprintf(stderr, "bench_enroll: the database could not be set up\n");
        } else {
            ComPtr<_clsFPRegistration> object;
            EventSink sink(DIID___clsFPRegistration);
            long images = 0, status = -1;
            Clock::time_point end;
            sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
                if (id == vantor::kFPRegistrationImage) ++images;
                if (id == vantor::kFPRegistrationStatus && params->cArgs == 1) {
                    end = Clock::now();
                    status = LongArgument(params->rgvarg[0]);
                }
            };
            if (SUCCEEDED(
                    CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object))) &&
                SUCCEEDED(sink.Connect(object.Get())))
                rc = 0;
            // One-pixel sample pictures: a full-size one costs the stand-in milliseconds per
            // sample, before Done, which only lengthens the run.
            if (rc == 0) object->put_PictureSampleWidth(15);
            if (rc == 0) object->put_PictureSampleHeight(15);
            std::vector<double> doneToOk, cycle;
            for (long i = 0; rc == 0 && i < count; ++i) {
                images = 0;
                status = -1;
                const auto begin = Clock::now();
                BSTR id = SysAllocString(EnrollId(i).c_str());
                FingerNumber finger = static_cast<FingerNumber>(i % 10);
                object->FPRegistration(&id, &finger);
                SysFreeString(id);
                for (long seed = 1; seed <= kTouches; ++seed) world.Present(Person(i), i % 10, 0, seed);
                if (!PumpUntil([&] { return images == kTouches || status >= 0; }, 60000)) status = -2;
                const auto done = Clock::now();
                if (status == -1 && !PumpUntil([&] { return status >= 0; }, 60000)) status = -2;
                if (status != r_OK) {
                    std::fprintf(stderr, "bench_enroll: enrollment %ld ended with status %ld\n", i, status);
                    rc = 1;
                    break;
                }
                doneToOk.push_back(Seconds(done, end));
                cycle.push_back(Seconds(begin, end));
            }
            if (rc == 0 && odbc.Count(L"SELECT COUNT(*) FROM Fingerprint_T") != prefill + count) {
                std::fprintf(stderr, "bench_enroll: the table does not hold %ld rows\n", count);
                rc = 1;
            }
            std::vector<std::vector<uint8_t>> templates;
            for (long i = 0; rc == 0 && i < std::min<long>(count, kPlainTemplates); ++i) {
                templates.push_back(EnrollOnReader(world, Person(i), i % 10));
                if (templates.back().empty()) rc = 1;
            }
            if (rc == 0) {
                const auto row = [&](long i, std::wstring& id, long& finger, const std::vector<uint8_t>*& data) {
                    id = EnrollId(i);
                    finger = i % 10;
                    data = &templates[size_t(i) % templates.size()];
                };
                const auto start = Clock::now();
                if (!odbc.InsertRows(L"Plain_T", 0, count, row, Odbc::Commit::EachRow)) rc = 1;
                const double plain = Since(start);
                const auto again = Clock::now();
                if (!odbc.InsertRows(L"Plain_T", count, 2 * count, row, Odbc::Commit::EachRowOwnStatement)) rc = 1;
                const double ownStatements = Since(again);
                double stored = 0;
                for (double s : doneToOk) stored += s;
                Figure(prefix + "enroll_done_to_ok_ms" + suffix, Median(doneToOk) * 1000, 3);
                Figure(prefix + "enroll_cycle_ms" + suffix, Median(cycle) * 1000, 3);
                Figure(prefix + "enroll_store_rows_per_second" + suffix, count / stored, 0);
                Figure(prefix + "plain_insert_rows_per_second" + suffix, count / plain, 0);
                Figure(prefix + "enroll_store_ratio" + suffix, stored / plain);
                StoreSteps steps;
                if (rc == 0 && MeasureStoreSteps(connection, L"Steps_T", templates, count, &steps)) {
                    const double perRow = 1e6 / double(steps.rows);
                    Figure(prefix + "store_step_addnew_us" + suffix, steps.addNew * perRow, 1);
                    Figure(prefix + "store_step_fields_us" + suffix, steps.setFields * perRow, 1);
                    Figure(prefix + "store_step_updatebatch_us" + suffix, steps.updateBatch * perRow, 1);
                    Figure(prefix + "store_step_requery_us" + suffix, steps.requery * perRow, 1);
                    Figure(prefix + "plain_insert_us" + suffix, plain * 1e6 / double(count), 1);
                    Figure(prefix + "plain_insert_own_transaction_us" + suffix, ownStatements * 1e6 / double(count), 1);
                } else {
                    rc = 1;
                }
            }
        }
        if (rc) std::fprintf(stderr, "bench_enroll: failed\n");
    }
    CoUninitialize();
    return rc;
}
