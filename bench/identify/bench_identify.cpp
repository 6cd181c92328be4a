// bench_identify.exe [--postgres|--mariadb] [--million] [--sizes N,N,...]
// 1:N identification through clsFPVerification against the same work done without the library,
// in one run, over tables of N rows (default 1,000, 10,000 and 100,000; --million adds
// 1,000,000). Every figure is printed as "name: value"; with --postgres (--mariadb) the names
// start with "postgres_" ("mariadb_") and the tables live on the server named by the environment
// variable VANTOR_PG (VANTOR_MARIADB).
//
// The gallery: a few hundred templates (no more than the largest table has rows) enrolled on the
// simulated reader (four touches each),
// copied into N rows with distinct IDs by plain parameterised INSERTs; one row in 1,000 holds
// the presented finger's own template, the others hold other fingers. Each table size has its
// own SQLite file (or PostgreSQL schema, or MariaDB database), kept for the next run while its rows and templates
// are still the ones this program would write.
//
// Identification time: from the Done event to FPVerificationStatus. The touch is presented and
// messages are delivered one at a time until FPVerificationImage has arrived (the sample event
// that comes just before Done); t0 is taken then, before the Done message is delivered, and t1
// inside the sink when FPVerificationStatus arrives.
// The limit for the same work, as a bare client of the reader SDK does it: a verification
// operation of its own, the same touch, and in its Done handler, per row, a new
// FingerprintTemplate from the stand-in's class factory, ImportTemplate and Compare through
// IDispatch::Invoke by DISPID, on SAFEARRAYs made once; no library and no data access. Timed as
// the library is, from the sample event before Done to the end of the loop. Library and limit
// are measured in pairs of alternate order; the overhead figure is the median of the pairs'
// ratios with its spread (MeasureIdentification). The core: the matcher's compare on prepared
// sets.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VantorSDK.h"
#include "bench_common.h"
#include "finger.h"
#include "matcher.h"
#include "reader/compare_arguments.h"
#include "template_format.h"

using namespace bench;

namespace {

constexpr long kMatchEvery = 1000;  // one row in kMatchEvery holds the presented finger
constexpr long kMatchAt = 50;
constexpr int kGallery = 200;
const std::wstring kProbePerson = L"bench-probe";
constexpr long kProbeFinger = 3;
constexpr long kProbeSeed = 9;  // an impression other than the four that were enrolled

struct Gallery {
    std::vector<std::vector<uint8_t>> others;
    std::vector<uint8_t> probe;
    uint32_t digest = 0;

    // Index of the template of row `row`: 0 the probe, 1.. the others.
    size_t IndexOf(long row) const { return row % kMatchEvery == kMatchAt ? 0 : 1 + size_t(row) % others.size(); }
    const std::vector<uint8_t>& Bytes(size_t index) const { return index == 0 ? probe : others[index - 1]; }
    static long ExpectedMatches(long rows) { return rows / kMatchEvery + (rows % kMatchEvery > kMatchAt); }
};

std::wstring RowId(long row) {
    wchar_t id[32];
    swprintf(id, 32, L"P%08ld", row);
    return id;
}

// A table of fewer rows than kGallery uses only as many of the others: enroll no more.
bool MakeGallery(World& world, long largestTable, Gallery& gallery) {
    gallery.probe = EnrollOnReader(world, kProbePerson, kProbeFinger);
    if (gallery.probe.empty()) return false;
    std::vector<uint8_t> all = gallery.probe;
    for (long g = 0; g < std::min<long>(kGallery, largestTable); ++g) {
        gallery.others.push_back(EnrollOnReader(world, L"bench-person-" + std::to_wstring(g), g % 10));
        if (gallery.others.back().empty()) return false;
        all.insert(all.end(), gallery.others.back().begin(), gallery.others.back().end());
    }
    gallery.digest = readersim::crc32(all.data(), all.size()) & 0x7fffffff;
    return true;
}

// Where the table of `rows` rows lives, for the library and for plain ODBC.
std::wstring ConnectionFor(long rows, const Server* server) {
    if (!server)
        return L"Driver=SQLite3;StepAPI=1;Database=" +
               HostPathNextToProgram(L"bench_identify_" + std::to_wstring(rows) + L".db");
    return ServerPlace(*server, L"bench_n" + std::to_wstring(rows));
}

// The table of `rows` rows with this gallery, made again only when it is not that already.
bool PrepareTable(long rows, const Server* server, const Gallery& gallery) {
    Odbc odbc;
    if (!odbc.Connect(ConnectionFor(rows, server))) return false;
    if (odbc.Count(L"SELECT COUNT(*) FROM Fingerprint_T") == rows &&
        odbc.Count(L"SELECT Digest FROM Bench_Info") == long(gallery.digest))
        return true;
    std::fprintf(stderr, "bench_identify: filling a table of %ld rows\n", rows);
    odbc.Run(L"DROP TABLE IF EXISTS Fingerprint_T");
    odbc.Run(L"DROP TABLE IF EXISTS Bench_Info");
    if (!odbc.Run(CreateTableSql(odbc, L"Fingerprint_T")) || !odbc.Run(L"CREATE TABLE Bench_Info (Digest integer)"))
        return false;
    const auto row = [&](long i, std::wstring& id, long& finger, const std::vector<uint8_t>*& data) {
        id = RowId(i);
        finger = i % 10;
        data = &gallery.Bytes(gallery.IndexOf(i));
    };
    for (long from = 0; from < rows; from += 100000)
        if (!odbc.InsertRows(L"Fingerprint_T", from, std::min(rows, from + 100000), row, Odbc::Commit::Once))
            return false;
    return odbc.Run(L"INSERT INTO Bench_Info (Digest) VALUES (" + std::to_wstring(gallery.digest) + L")");
}

// A clsFPVerification with its sink, timed from the Done event to the final status.
class Identifier {
public:
    bool Create() {
        if (FAILED(CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object_))))
            return false;
        sink_.onEvent = [this](DISPID id, DISPPARAMS* params) {
            if (id == vantor::kFPVerificationImage) imageSeen_ = true;
            if (id == vantor::kFPVerificationID) ++matches_;
            if (id == vantor::kFPVerificationStatus && params->cArgs == 1) {
                end_ = Clock::now();
                status_ = LongArgument(params->rgvarg[0]);
            }
        };
        return SUCCEEDED(sink_.Connect(object_.Get()));
    }

    // Seconds from Done to the final status, or a negative value when it did not come.
    double Identify(World& world, long* matches, long* status) {
        imageSeen_ = false;
        status_ = -1;
        matches_ = 0;
        object_->FPVerification();
        world.Present(kProbePerson, kProbeFinger, 0, kProbeSeed);
        if (!PumpUntil([this] { return imageSeen_; }, 10000)) return -1;
        const auto start = Clock::now();
        if (!PumpUntil([this] { return status_ >= 0; }, 1800000)) return -1;
        *matches = matches_;
        *status = status_;
        return Seconds(start, end_);
    }

private:
    ComPtr<_clsFPVerification> object_;
    EventSink sink_{DIID___clsFPVerification};
    bool imageSeen_ = false;
    long status_ = -1;
    long matches_ = 0;
    Clock::time_point end_;
};

DISPID MemberId(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// The stand-in's own work for one identification over `rows` rows, through IDispatch.
class DispatchLimit {
public:
    bool Set(const Gallery& gallery) {
        if (FAILED(
                CoGetClassObject(CLSID_FingerprintTemplate, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory_))) ||
            FAILED(CoCreateInstance(CLSID_TemplateMatcher, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&matcher_))))
            return false;
        data_.resize(gallery.others.size() + 1);
        for (size_t i = 0; i < data_.size(); ++i) ByteArray(gallery.Bytes(i), &data_[i]);
        ComPtr<IDispatch> probe;
        factory_->CreateInstance(nullptr, IID_PPV_ARGS(&probe));
        importId_ = MemberId(probe.Get(), L"ImportTemplate");
        compareId_ = MemberId(matcher_.Get(), L"Compare");
        return importId_ != DISPID_UNKNOWN && compareId_ != DISPID_UNKNOWN;
    }
    ~DispatchLimit() {
        for (VARIANT& v : data_) VariantClear(&v);
    }

    // The loop over `rows` rows, comparing with `presented`; `matches` counts the verdicts,
    // `failures` the non-zero results. With `reuse`, one template object takes every import (less
    // than the library may do: it shows what the creation of a template per row costs).
    void Run(const Gallery& gallery, long rows, IDispatch* presented, long* matches, long* failures,
             bool reuse = false) {
        vantor::reader::CompareArguments arguments(presented);  // as the library sets them up
        *matches = 0;
        *failures = 0;
        ComPtr<IDispatch> reused;
        if (reuse) factory_->CreateInstance(nullptr, IID_PPV_ARGS(&reused));
        for (long row = 0; row < rows; ++row) {
            ComPtr<IDispatch> stored = reused;
            if (!reuse) factory_->CreateInstance(nullptr, IID_PPV_ARGS(&stored));
            DISPPARAMS importParams{&data_[gallery.IndexOf(row)], nullptr, 1, 0};
            VARIANT result;
            VariantInit(&result);
            stored->Invoke(importId_, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &importParams, &result, nullptr,
                           nullptr);
            *failures += V_VT(&result) != VT_I4 || V_I4(&result) != 0;
            arguments.Prepare(stored.Get());
            DISPPARAMS compareParams{arguments.LastFirst(), nullptr, arguments.kCount, 0};
            VariantInit(&result);
            matcher_->Invoke(compareId_, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &compareParams, &result,
                             nullptr, nullptr);
            *failures += V_VT(&result) != VT_I4 || V_I4(&result) != 0;
            *matches += arguments.Verified();
            arguments.Clear();
        }
    }

private:
    ComPtr<IClassFactory> factory_;
    ComPtr<IDispatch> matcher_;
    std::vector<VARIANT> data_;
    DISPID importId_ = DISPID_UNKNOWN;
    DISPID compareId_ = DISPID_UNKNOWN;
};

// The matcher itself: the same comparisons on prepared sets, no COM.
class CoreLimit {
public:
    bool Set(const Gallery& gallery) {
        prepared_.resize(gallery.others.size() + 1);
        for (size_t i = 0; i < prepared_.size(); ++i) {
            const auto& bytes = gallery.Bytes(i);
            if (readersim::parseTemplate(bytes.data(), bytes.size(), prepared_[i]) != readersim::kTemplateOk)
                return false;
        }
        auto master = std::make_unique<readersim::MasterPattern>();
        readersim::makeMaster(readersim::fingerSeed(std::u16string(kProbePerson.begin(), kProbePerson.end()),
                                                    int(kProbeFinger)),
                              *master);
        auto impression = std::make_unique<readersim::Impression>();
        readersim::makeImpression(*master, kProbeSeed, 0, *impression);
        readersim::prepare(impression->minutiae, probe_);
        return true;
    }
    double Run(const Gallery& gallery, long rows, long* matches) {
        *matches = 0;
        const auto start = Clock::now();
        for (long row = 0; row < rows; ++row)
            *matches += readersim::compare(prepared_[gallery.IndexOf(row)], probe_).verified;
        return Since(start);
    }

private:
    std::vector<readersim::PreparedSet> prepared_;
    readersim::PreparedSet probe_;
};

std::string prefix;
void Print(const std::string& name, double value, int decimals = 2) { Figure(prefix + name, value, decimals); }

// Creation of a clsFPVerification (the snapshot of every row) against a plain ODBC fetch of the
// same rows, in time and in memory. Run before any other use of the library in the process, so
// that the memory figure is not lowered by heap that earlier objects left free.
bool MeasureSnapshot(long rows, const Server* server) {
    const std::wstring connection = ConnectionFor(rows, server);
    Odbc odbc;
    if (!odbc.Connect(connection) || !ConnectLibrary(connection)) return false;
    size_t dataBytes = 0;
    double plain = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        dataBytes = odbc.FetchAll(L"SELECT * FROM Fingerprint_T ORDER BY ID, Finger");
        plain = std::min(plain, Since(start));
    }
    double snapshot = 1e9;
    size_t growth = 0;
    for (int run = 0; run < 3; ++run) {
        ComPtr<_clsFPVerification> object;
        const size_t before = PrivateBytes();
        const auto start = Clock::now();
        if (FAILED(CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object))))
            return false;
        snapshot = std::min(snapshot, Since(start));
        if (run == 0) growth = PrivateBytes() - before;
    }
    const std::string n = Suffix(rows);
    Print("plain_fetch_ms" + n, plain * 1000, 1);
    Print("snapshot_ms" + n, snapshot * 1000, 1);
    Print("snapshot_data_bytes" + n, double(dataBytes), 0);
    Print("snapshot_growth_bytes" + n, double(growth), 0);
    Print("snapshot_ratio", snapshot / plain);
    Print("snapshot_memory_ratio", dataBytes ? double(growth) / double(dataBytes) : 0.0);
    return true;
}

// Pairs of runs per table size: enough that the median ratio does not move with the machine's
// load, fewer where one pair takes seconds.
int PairsFor(long rows) { return rows >= 1000000 ? 5 : rows >= 100000 ? 11 : rows >= 10000 ? 15 : 21; }

// The library against its limit, in pairs: one identification and one limit loop, run back to
// back and in alternate order (the library first in even pairs, the limit first in odd ones), so
// that a change of the machine's load between pairs moves both sides of a pair alike, and neither
// side always runs in the other's wake (warm caches, a heap just freed). The overhead figure is
// the median of the pairs' ratios, with their spread. The matcher alone and the limit with one
// reused template are measured after each pair, for the finer figures. Below a million rows one
// unmeasured pair runs first, so that one-time costs (page faults, look-ups by name) stay out.
bool MeasureIdentification(long rows, const Server* server, World& world, const Gallery& gallery,
                           DispatchLimit& dispatch, CoreLimit& core, long namedRows) {
    if (!ConnectLibrary(ConnectionFor(rows, server))) return false;
    Identifier identifier;
    if (!identifier.Create()) return false;
    const long expected = Gallery::ExpectedMatches(rows);
    const long expectedStatus = expected == 0 ? v_NotFound : expected == 1 ? v_OK : v_MultiplelMatch;
    const auto identify = [&](std::vector<double>& times) {
        long matches = 0, status = -1;
        const double seconds = identifier.Identify(world, &matches, &status);
        if (seconds < 0 || matches != expected || status != expectedStatus) {
            std::fprintf(stderr, "bench_identify: %ld rows: %ld matches, status %ld (expected %ld, %ld)\n", rows,
                         matches, status, expected, expectedStatus);
            return false;
        }
        times.push_back(seconds);
        return true;
    };
    const auto limit = [&](std::vector<double>& times, bool reuse) {
        long matches = 0, failures = 0;
        Clock::time_point start;
        const bool done = CaptureOnReader(
            world, kProbePerson, kProbeFinger, kProbeSeed, [&] { start = Clock::now(); },
            [&](IDispatch* presented) {
                dispatch.Run(gallery, rows, presented, &matches, &failures, reuse);
                times.push_back(Since(start));
            });
        if (!done || failures || matches != expected) {
            std::fprintf(stderr, "bench_identify: limit loop: %ld matches, %ld failures\n", matches, failures);
            return false;
        }
        return true;
    };
    std::vector<double> library, limits, matcher, reusing, warmUp;
    if (rows < 1000000 && !(identify(warmUp) && limit(warmUp, false))) return false;
    for (int pair = 0; pair < PairsFor(rows); ++pair) {
        const bool ok = pair % 2 == 0 ? identify(library) && limit(limits, false)
                                      : limit(limits, false) && identify(library);
        if (!ok || !limit(reusing, true)) return false;
        long matches = 0;
        matcher.push_back(core.Run(gallery, rows, &matches));
    }
    const Ratios overhead = RatiosOf(library, limits);
    const double libraryTime = Median(library), limitTime = Median(limits);
    const std::string n = Suffix(rows);
    Print("identify_ms" + n, libraryTime * 1000, 1);
    Print("limit_dispatch_ms" + n, limitTime * 1000, 1);
    Print("limit_core_ms" + n, Median(matcher) * 1000, 1);
    Print("limit_one_template_ms" + n, Median(reusing) * 1000, 1);
    Print("candidates_per_second" + n, rows / libraryTime, 0);
    Print("limit_candidates_per_second" + n, rows / limitTime, 0);
    Figure(prefix + "identify_overhead_ratio" + n, overhead);
    Print("identify_core_ratio" + n, libraryTime / Median(matcher));
    if (rows == namedRows) {
        Figure(prefix + "identify_overhead_ratio", overhead);
        Print("candidates_per_second", rows / libraryTime, 0);
    }
    if (rows == 1000000) {
        Print("million_rows_identify_s", libraryTime, 2);
        Print("million_rows_private_mb", double(process_memory::PeakBytes()) / (1024 * 1024), 0);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Server* server = nullptr;
    std::vector<long> sizes{1000, 10000, 100000};
    bool million = false;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string arg = argv[i];
        if (ServerOfFlag(arg)) {
            server = ServerOfFlag(arg);
        } else if (arg == "--million") {
            million = true;
        } else if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (const char* at = argv[++i]; *at && !usage;) {
                char* end = nullptr;
                sizes.push_back(std::strtol(at, &end, 10));
                usage = end == at || sizes.back() <= 0;
                at = *end == ',' ? end + 1 : end;
            }
            usage |= sizes.empty();
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr, "usage: bench_identify [--postgres|--mariadb] [--million] [--sizes N,N,...]\n");
        return 2;
    }
    if (million) sizes.push_back(1000000);
    if (server && !std::getenv(server->variable)) {
        std::fprintf(stderr, "bench_identify: %s needs %s\n", server->flag, server->variable);
        return 2;
    }
    prefix = server ? server->prefix : "";
    // The named figures are those of 100,000 rows, or of the largest table up to that.
    long namedRows = 0;
    for (long rows : sizes)
        if (rows <= 100000) namedRows = std::max(namedRows, rows);

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int rc = 1;
    {
        World world;
        Gallery gallery;
        DispatchLimit dispatch;
        CoreLimit core;
        if (!world.Available()) {
            std::fprintf(stderr, "bench_identify: ReaderSim.dll is not registered (scripts/wine --up)\n");
        } else if (world.Reset(), !MakeGallery(world, *std::max_element(sizes.begin(), sizes.end()), gallery)) {
            std::fprintf(stderr, "bench_identify: enrolling the gallery on the simulated reader failed\n");
        } else if (!dispatch.Set(gallery) || !core.Set(gallery)) {
            std::fprintf(stderr, "bench_identify: the stand-in's matcher could not be set up\n");
        } else {
            rc = 0;
            for (long rows : sizes)
                if (rc == 0 && !PrepareTable(rows, server, gallery)) rc = 1;
            if (rc == 0 && namedRows > 0 && !MeasureSnapshot(namedRows, server)) rc = 1;
            for (long rows : sizes)
                if (rc == 0 && !MeasureIdentification(rows, server, world, gallery, dispatch, core, namedRows)) rc = 1;
            if (rc) std::fprintf(stderr, "bench_identify: failed\n");
        }
    }
    CoUninitialize();
    return rc;
}
