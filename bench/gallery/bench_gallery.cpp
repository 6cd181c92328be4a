// bench_gallery.exe [--rows N] [--over] [--without-step-api]
// The gallery a process can hold. The library is connected with StepAPI=1 (as docs/database.md
// recommends: the SQLite driver then hands rows over one at a time instead of reading the whole
// result first, which halves the peak).
//
// Default: a table of N rows (3,000,000) of real templates, one of them the presented finger's:
// clsFPVerification created (its snapshot of every row), then one identification, which must end
// with v_OK and one match. The table is made once in bench_gallery_<N>.db next to the program by
// one INSERT ... SELECT over a table of 201 templates enrolled on the simulated reader, and kept
// while those templates are the same.
//   gallery_rows, gallery_create_s (creation, the snapshot), gallery_identify_s,
//   gallery_status (v_OK is 1), gallery_matches, gallery_peak_mb (the process's peak working set)
//
// --over (32-bit programs only): a gallery past what a 32-bit address space holds, 110,000 rows
// of 40,000-byte cells (4.4 GB), a view that SQLite computes as it is read (no file of that
// size). Creation must succeed without a snapshot, the identification end with v_VerFailed,
// FPRefresh fail with E_OUTOFMEMORY, and the process go on (a second identification).
//   gallery_over_create_hr, gallery_over_status, gallery_over_refresh_hr, gallery_over_again_status,
//   gallery_over_peak_mb
//
// --without-step-api: the library's connection without StepAPI=1 (the driver reads the whole
// result before the first row), for the peak it costs.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VantorSDK.h"
#include "bench_common.h"

using namespace bench;

namespace {

const std::wstring kProbe = L"gallery-probe";
constexpr long kProbeFinger = 3;
constexpr long kProbeSeed = 9;  // an impression other than the four that were enrolled
constexpr int kOthers = 200;
constexpr long kOverRows = 110000;
constexpr long kOverCell = 40000;

struct Templates {
    std::vector<uint8_t> probe;
    std::vector<std::vector<uint8_t>> others;
    long digest = 0;
};

bool Enroll(World& world, Templates& templates) {
    templates.probe = EnrollOnReader(world, kProbe, kProbeFinger);
    if (templates.probe.empty()) return false;
    uint32_t hash = 2166136261u;  // FNV-1a over every template
    auto mix = [&](const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    };
    mix(templates.probe);
    for (int g = 0; g < kOthers; ++g) {
        templates.others.push_back(EnrollOnReader(world, L"gallery-person-" + std::to_wstring(g), g % 10));
        if (templates.others.back().empty()) return false;
        mix(templates.others.back());
    }
    templates.digest = long(hash & 0x7fffffff);
    return true;
}

bool g_step_api = true;

std::wstring Connection(const std::wstring& file) {
    return std::wstring(L"Driver=SQLite3;") + (g_step_api ? L"StepAPI=1;" : L"") + L"Database=" +
           HostPathNextToProgram(file);
}

// Rows P00000000 ... of finger i % 10, each holding one of the other templates, and one row
// (in the middle) holding the probe's own.
bool PrepareTable(const std::wstring& connection, long rows, const Templates& templates) {
    Odbc odbc;
    if (!odbc.Connect(connection)) return false;
    if (odbc.Count(L"SELECT COUNT(*) FROM Fingerprint_T") == rows &&
        odbc.Count(L"SELECT Digest FROM Bench_Info") == templates.digest)
        return true;
    std::fprintf(stderr, "bench_gallery: making a table of %ld rows\n", rows);
    for (const wchar_t* table : {L"Fingerprint_T", L"Gallery_T", L"Bench_Info"})
        odbc.Run(std::wstring(L"DROP TABLE IF EXISTS ") + table);
    if (!odbc.Run(CreateTableSql(odbc, L"Fingerprint_T")) || !odbc.Run(CreateTableSql(odbc, L"Gallery_T")) ||
        !odbc.Run(L"CREATE TABLE Bench_Info (Digest integer)"))
        return false;
    const auto row = [&](long i, std::wstring& id, long& finger, const std::vector<uint8_t>*& data) {
        id = L"g" + std::to_wstring(i);
        finger = 0;
        data = i < kOthers ? &templates.others[size_t(i)] : &templates.probe;
    };
    if (!odbc.InsertRows(L"Gallery_T", 0, kOthers + 1, row, Odbc::Commit::Once)) return false;
    const std::wstring probeRow = std::to_wstring(rows / 2);
    return odbc.Run(
               L"INSERT INTO Fingerprint_T (ID, Finger, FingerData) "
               L"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_wstring(rows - 1) +
               L") SELECT printf('P%08d', i), i % 10, (SELECT FingerData FROM Gallery_T WHERE ID = "
               L"CASE WHEN i = " +
               probeRow + L" THEN 'g" + std::to_wstring(kOthers) + L"' ELSE 'g' || (i % " + std::to_wstring(kOthers) +
               L") END) FROM n") &&
           odbc.Run(L"DROP TABLE Gallery_T") &&
           odbc.Run(L"INSERT INTO Bench_Info (Digest) VALUES (" + std::to_wstring(templates.digest) + L")");
}

// A view of `rows` rows of `cell`-byte cells, computed as it is read.
bool PrepareView(const std::wstring& connection, long rows, long cell) {
    Odbc odbc;
    return odbc.Connect(connection) && odbc.Run(L"DROP VIEW IF EXISTS Fingerprint_T") &&
           odbc.Run(L"DROP TABLE IF EXISTS Fingerprint_T") &&
           odbc.Run(
               L"CREATE VIEW Fingerprint_T AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
               L"WHERE i < " +
               std::to_wstring(rows - 1) + L") SELECT printf('O%08d', i) AS ID, i % 10 AS Finger, zeroblob(" +
               std::to_wstring(cell) + L") AS FingerData FROM n");
}

// One identification of the probe on `object`: the final status, the matches; -1 when none came.
long Identify(_clsFPVerification* object, World& world, long* matches) {
    long status = -1;
    *matches = 0;
    EventSink sink{DIID___clsFPVerification};
    sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
        if (id == vantor::kFPVerificationID) ++*matches;
        if (id == vantor::kFPVerificationStatus && params->cArgs == 1) status = LongArgument(params->rgvarg[0]);
    };
    if (FAILED(sink.Connect(object))) return -1;
    object->FPVerification();
    world.Present(kProbe, kProbeFinger, 0, kProbeSeed);
    PumpUntil([&] { return status >= 0; }, 1800000);
    return status;
}

double PeakMb() { return double(process_memory::PeakBytes()) / (1024 * 1024); }

bool MeasureGallery(World& world, long rows) {
    Templates templates;
    const std::wstring connection = Connection(L"bench_gallery_" + std::to_wstring(rows) + L".db");
    if (!Enroll(world, templates) || !PrepareTable(connection, rows, templates) || !ConnectLibrary(connection))
        return false;
    ComPtr<_clsFPVerification> object;
    auto start = Clock::now();
    if (FAILED(CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object))))
        return false;
    const double create = Since(start);
    long matches = 0;
    start = Clock::now();
    const long status = Identify(object.Get(), world, &matches);
    const double identify = Since(start);
    Figure("gallery_rows", double(rows), 0);
    Figure("gallery_create_s", create);
    Figure("gallery_identify_s", identify);
    Figure("gallery_status", double(status), 0);
    Figure("gallery_matches", double(matches), 0);
    Figure("gallery_peak_mb", PeakMb(), 0);
    if (status != v_OK || matches != 1) {
        std::fprintf(stderr, "bench_gallery: status %ld with %ld matches (expected v_OK, one)\n", status, matches);
        return false;
    }
    return true;
}

bool MeasureOver(World& world) {
    const std::wstring connection = Connection(L"bench_gallery_over.db");
    if (!PrepareView(connection, kOverRows, kOverCell) || !ConnectLibrary(connection)) return false;
    ComPtr<_clsFPVerification> object;
    const HRESULT created = CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_PPV_ARGS(&object));
    Figure("gallery_over_create_hr", double(unsigned(created)), 0);
    if (FAILED(created)) return false;
    long matches = 0;
    const long status = Identify(object.Get(), world, &matches);
    const HRESULT refreshed = object->FPRefresh();
    const long again = Identify(object.Get(), world, &matches);
    Figure("gallery_over_status", double(status), 0);
    Figure("gallery_over_refresh_hr", double(unsigned(refreshed)), 0);
    Figure("gallery_over_again_status", double(again), 0);
    Figure("gallery_over_peak_mb", PeakMb(), 0);
    if (status != v_VerFailed || refreshed != E_OUTOFMEMORY || again != v_VerFailed) {
        std::fprintf(stderr, "bench_gallery: past the address space: status %ld, FPRefresh 0x%08lx, then %ld\n", status,
                     static_cast<unsigned long>(refreshed), again);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long rows = 3000000;
    bool over = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc) {
            rows = std::atol(argv[++i]);
        } else if (arg == "--over") {
            over = true;
        } else if (arg == "--without-step-api") {
            g_step_api = false;
        } else {
            std::fprintf(stderr, "usage: bench_gallery [--rows N] [--over] [--without-step-api]\n");
            return 2;
        }
    }
    if (over && sizeof(void*) != 4) {
        std::fprintf(stderr, "bench_gallery: --over is for the 32-bit build (a 64-bit process holds that gallery)\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int rc = 1;
    {
        World world;
        if (!world.Available()) {
            std::fprintf(stderr, "bench_gallery: ReaderSim.dll is not registered (scripts/wine --up)\n");
        } else {
            world.Reset();
            rc = (over ? MeasureOver(world) : MeasureGallery(world, rows)) ? 0 : 1;
        }
    }
    CoUninitialize();
    return rc;
}
