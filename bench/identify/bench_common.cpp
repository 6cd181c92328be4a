/*
 * Supplies the steps that benchmark programs share: printing figures, filling and reading tables
 * over plain ODBC, preparing a place on a server, and driving the simulated reader through COM.
 * Connect must come before the other Odbc calls, because it makes the handles and sets the engine
 * that CreateTableSql and ServerPlace branch on. The reader helpers create an operation, attach an
 * EventSink, start the operation, present touches through World, and pump messages until the
 * sink's handler has set the flag they wait for. COM must be initialised on the calling thread
 * before a World is made or a reader helper runs.
 */
#include "bench_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "VantorSDK.h"

namespace bench {

std::wstring HostPathNextToProgram(const std::wstring& name) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    dir = dir.substr(0, dir.find_last_of(L'\\'));
    // Wine maps drive Z: to the host's root by default, so dropping the letter leaves a host path:
    // Z:\work\bench.exe with the name a.db gives /work/a.db. Another drive keeps its letter, as in
    // C:/work/a.db.
    if (dir.size() > 2 && dir[1] == L':' && (dir[0] == L'Z' || dir[0] == L'z')) dir = dir.substr(2);
    for (auto& c : dir) c = c == L'\\' ? L'/' : c;
    return dir + L"/" + name;
}

void Figure(const std::string& name, double value, int decimals) {
    std::printf("%s: %.*f\n", name.c_str(), decimals, value);
    // Flushed per figure, so that a piped reader sees each line at once and a later crash does not
    // lose it.
    std::fflush(stdout);
}

std::string Suffix(long number) {
    char text[24];
    std::snprintf(text, sizeof text, "_%ld", number);
    return text;
}

// Takes a copy, so sorting leaves the caller's values in run order, which RatiosOf needs to pair
// them by index. An even count yields the upper of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Ratios RatiosOf(const std::vector<double>& numerators, const std::vector<double>& denominators) {
    std::vector<double> ratios;
    // Values are paired by index up to the shorter list, and a pair without a positive denominator
    // is dropped. Numerators 6, 5, 9 with denominators 3, 0 leave the single ratio 2, so pairs can
    // be smaller than the number of runs.
    for (size_t i = 0; i < numerators.size() && i < denominators.size(); ++i)
        if (denominators[i] > 0) ratios.push_back(numerators[i] / denominators[i]);
    Ratios result;
    // The iterators dereferenced below need at least one element; without one, the zeros set in
    // the struct are returned.
    if (ratios.empty()) return result;
    result.median = Median(ratios);
    result.min = *std::min_element(ratios.begin(), ratios.end());
    result.max = *std::max_element(ratios.begin(), ratios.end());
    result.pairs = ratios.size();
    return result;
}

void Figure(const std::string& name, const Ratios& ratios) {
    const char* core = std::getenv("VANTOR_BENCH_CORE");
    std::printf("%s: %.2f (pairs %u, min %.2f, max %.2f%s)\n", name.c_str(), ratios.median, unsigned(ratios.pairs),
                ratios.min, ratios.max, core && *core ? "" : ", not pinned");
    std::fflush(stdout);
}

// The type tag is compared whole, so the by-reference forms need cases of their own.
// Identifier::Identify waits for a status of 0 or more, so the -1 returned here looks to it like a
// status that has not arrived.
long LongArgument(const VARIANT& v) {
    if (V_VT(&v) == (VT_BYREF | VT_I4)) return *V_I4REF(&v);
    if (V_VT(&v) == (VT_BYREF | VT_I2)) return *V_I2REF(&v);
    return V_VT(&v) == VT_I4 ? V_I4(&v) : -1;
}

// ---- Odbc ------------------------------------------------------------------------------------

namespace {
// ODBC takes non-const 16-bit characters, the width of wchar_t on Windows. The pointer is good
// only while the string lives unchanged, which is why callers pass a local copy or a string that
// outlasts the statement.
SQLWCHAR* Sql(std::wstring& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }
}  // namespace

Odbc::~Odbc() {
    // Order matters: a connection must be disconnected before its handle is freed, and the
    // environment can go only after its connection.
    if (dbc_) {
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

bool Odbc::Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    // SQL_NO_DATA is no failure here: ODBC 3 returns it for a statement that ran but affected no
    // rows.
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
    SQLWCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRecW(type, handle, 1, state, &native, text, 512, &length);
    std::fprintf(stderr, "%s failed: [%ls] %ls\n", what, reinterpret_cast<wchar_t*>(state),
                 reinterpret_cast<wchar_t*>(text));
    return false;
}

bool Odbc::Connect(const std::wstring& connectionString) {
    engine_ = table_ddl::EngineOf(connectionString);
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The ODBC version has to be set before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::wstring copy = connectionString;
    return Check(SQLDriverConnectW(dbc_, nullptr, Sql(copy), SQLSMALLINT(copy.size()), nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT),
                 SQL_HANDLE_DBC, dbc_, "SQLDriverConnectW");
}

// The caller owns the returned statement and must free it. On failure it is freed here, after
// Check has read the diagnostics, since those belong to the handle.
SQLHSTMT Odbc::Execute(const std::wstring& sql, bool report) {
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    std::wstring copy = sql;
    const SQLRETURN rc = SQLExecDirectW(stmt, Sql(copy), SQL_NTS);
    if (report ? Check(rc, SQL_HANDLE_STMT, stmt, "SQLExecDirectW") : SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return stmt;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return nullptr;
}

bool Odbc::Run(const std::wstring& sql) {
    SQLHSTMT stmt = Execute(sql, true);
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return stmt != nullptr;
}

long Odbc::Count(const std::wstring& sql) {
    // Not reported, because a failure can be an ordinary answer: PrepareTable counts rows in a
    // table that may not exist yet, and -1 simply differs from the count it wants.
    SQLHSTMT stmt = Execute(sql, false);
    if (!stmt) return -1;
    SQLINTEGER count = -1;
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(SQLFetch(stmt))) SQLGetData(stmt, 1, SQL_C_SLONG, &count, sizeof count, &indicator);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return count;
}

size_t Odbc::FetchAll(const std::wstring& query) {
    SQLHSTMT stmt = Execute(query, true);
    if (!stmt) return 0;
    std::vector<unsigned char> buffer(16384);
    size_t bytes = 0;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        SQLLEN indicator = 0;
        for (SQLUSMALLINT column : {1, 3}) {
            const SQLSMALLINT type = column == 1 ? SQL_C_WCHAR : SQL_C_BINARY;
            // Reads one value piece by piece; the indicator gives the bytes that were left before
            // each call. A 40000-byte template reports 40000, 23616 and 7232, and adds 16384 +
            // 16384 + 7232 bytes.
            for (;;) {
                SQLRETURN rc = SQLGetData(stmt, column, type, buffer.data(), SQLLEN(buffer.size()), &indicator);
                if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) break;
                // Each piece of wide text ends in a two-byte terminator, which is not data.
                const SQLLEN usable = SQLLEN(buffer.size()) - (column == 1 ? 2 : 0);
                // SQL_NO_TOTAL is negative, so without its own test it would pass as a length that
                // fits and end the loop early.
                const bool complete = indicator != SQL_NO_TOTAL && indicator <= usable;
                bytes += size_t(complete ? indicator : usable);
                if (complete) break;
            }
        }
        SQLINTEGER finger = 0;
        SQLGetData(stmt, 2, SQL_C_SLONG, &finger, sizeof finger, &indicator);
        bytes += sizeof finger;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return bytes;
}

bool Odbc::InsertRows(const std::wstring& table, long from, long to, const RowMaker& row, Commit commit) {
    const auto autoCommit = [this](bool on) {
        SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    };
    std::wstring sql = L"INSERT INTO " + table + L" (ID, Finger, FingerData) VALUES (?, ?, ?)";
    wchar_t id[64] = {};
    SQLINTEGER finger = 0;
    std::vector<uint8_t> data(4096);
    SQLLEN idLength = 0, fingerLength = 0, dataLength = 0;
    SQLHSTMT stmt = nullptr;
    // The parameters are bound to the addresses of the locals above, so the loop only has to
    // overwrite those in place before each execution. For that reason the data buffer must never
    // be resized.
    const auto prepare = [&] {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 63, 0, id, sizeof id, &idLength);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &finger, 0, &fingerLength);
        return Check(SQLPrepareW(stmt, Sql(sql), SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLPrepareW");
    };
    const auto release = [&] {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = nullptr;
    };

    if (commit == Commit::Once) autoCommit(false);
    // With EachRowOwnStatement nothing is prepared here; each pass of the loop prepares its own
    // statement inside its own transaction.
    bool ok = commit == Commit::EachRowOwnStatement || prepare();
    std::wstring text;
    for (long i = from; ok && i < to; ++i) {
        long number = 0;
        const std::vector<uint8_t>* bytes = nullptr;
        // The row maker must point bytes at a vector that stays alive until the copy below.
        row(i, text, number, bytes);
        // At most 63 characters are written, so the last element keeps its initial zero. wcsncpy
        // also pads with zeros, so nothing of a longer previous ID remains.
        wcsncpy(id, text.c_str(), 63);
        // ODBC wants the length in bytes: a nine-character ID such as P00000001 gives 18.
        idLength = SQLLEN(wcslen(id) * sizeof(wchar_t));
        finger = number;
        dataLength = SQLLEN(std::min(bytes->size(), data.size()));
        memcpy(data.data(), bytes->data(), size_t(dataLength));
        if (commit == Commit::EachRowOwnStatement) {
            autoCommit(false);
            ok = prepare();
        }
        // Bound again for every row: the SQLite driver keeps the length of a binary parameter
        // from the first execution of a prepared statement.
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, SQLULEN(dataLength), 0, data.data(),
                         dataLength, &dataLength);
        ok = ok && Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
        if (commit == Commit::EachRowOwnStatement) {
            // The transaction is ended before autocommit returns, because switching autocommit on
            // commits whatever is still open and would keep a failed row.
            release();
            SQLEndTran(SQL_HANDLE_DBC, dbc_, ok ? SQL_COMMIT : SQL_ROLLBACK);
            autoCommit(true);
        }
    }
    // Frees the statement shared by all rows; in the one-statement-per-row mode release has
    // already set it to null.
    if (stmt) release();
    // One failed row rolls back the whole range.
    if (commit == Commit::Once) {
        SQLEndTran(SQL_HANDLE_DBC, dbc_, ok ? SQL_COMMIT : SQL_ROLLBACK);
        autoCommit(true);
    }
    return ok;
}

std::wstring CreateTableSql(const Odbc& odbc, const std::wstring& table) {
    switch (odbc.Engine()) {
    case table_ddl::Engine::PostgreSQL:
        return L"CREATE TABLE " + table + L" (ID varchar(64), Finger integer, FingerData bytea)";
    case table_ddl::Engine::MariaDB:  // as the set-up tool makes ID: compared exactly
        return L"CREATE TABLE " + table +
               L" (ID varchar(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin, Finger integer, "
               L"FingerData longblob) ENGINE=InnoDB";
    default:
        return L"CREATE TABLE " + table + L" (ID varchar(64), Finger integer, FingerData BLOB)";
    }
}

const Server* ServerOfFlag(const std::string& flag) {
    // Static, so the returned pointer stays valid for the rest of the program.
    static const Server servers[] = {{"--postgres", "VANTOR_PG", "postgres_"},
                                     {"--mariadb", "VANTOR_MARIADB", "mariadb_"}};
    for (const Server& server : servers)
        if (flag == server.flag) return &server;
    return nullptr;
}

std::wstring ServerPlace(const Server& server, const std::wstring& place) {
    const char* value = std::getenv(server.variable);
    if (!value || !*value) {
        std::fprintf(stderr, "%s needs %s (the server's connection string)\n", server.flag, server.variable);
        return L"";
    }
    const std::wstring base(value, value + strlen(value));
    Odbc admin;
    if (!admin.Connect(base)) return L"";
    if (admin.Engine() == table_ddl::Engine::PostgreSQL) {
        if (!admin.Run(L"CREATE SCHEMA IF NOT EXISTS " + place)) return L"";
        // The driver runs ConnSettings on connecting, so unqualified table names resolve to this
        // schema.
        return base + L";ConnSettings=SET search_path TO " + place;
    }
    const std::wstring own = L"vantor_" + place;
    // Only the database name is replaced, the rest of the string being kept:
    // Server=h;Database=test;Uid=u with the place bench_n1000 becomes
    // Server=h;Database=vantor_bench_n1000;Uid=u. The key is matched with exactly this spelling.
    const size_t at = base.find(L"Database=");
    if (at == std::wstring::npos || !admin.Run(L"CREATE DATABASE IF NOT EXISTS " + own)) return L"";
    const size_t end = base.find(L';', at);
    return base.substr(0, at) + L"Database=" + own + (end == std::wstring::npos ? L"" : base.substr(end));
}

// ---- the simulated reader --------------------------------------------------------------------

World::World() { CoCreateInstance(CLSID_Control, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&control_)); }

void World::Reset() {
    if (control_) control_->Reset();
}

void World::Present(const std::wstring& person, long finger, long quality, long seed) {
    if (!control_) return;
    BSTR key = SysAllocString(person.c_str());
    control_->Present(key, finger, quality, seed);
    SysFreeString(key);
}

namespace {
// COM's convention for an optional argument that the caller leaves out.
VARIANT Omitted() {
    VARIANT none;
    VariantInit(&none);
    V_VT(&none) = VT_ERROR;
    V_ERROR(&none) = DISP_E_PARAMNOTFOUND;
    return none;
}
}  // namespace

std::vector<uint8_t> EnrollOnReader(World& world, const std::wstring& person, long finger) {
    ComPtr<IEnrollmentOperation> op;
    if (FAILED(CoCreateInstance(CLSID_EnrollmentOperation, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&op))))
        return {};
    ComPtr<IFingerprintTemplate> made;
    bool finished = false;
    // Declared after the variables its handler captures by reference, so it is destroyed before
    // them.
    EventSink sink(DIID__IEnrollmentOperationEvents);
    sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
        // An error ends the wait too; made then stays null and the result is empty.
        if (id == vantor::reader::kError) finished = true;
        if (id != vantor::reader::kDone) return;
        finished = true;
        // QueryInterface takes a reference of its own, which keeps the template alive after the
        // event's arguments are gone.
        if (params->cArgs == 1 && V_VT(&params->rgvarg[0]) == VT_DISPATCH && V_DISPATCH(&params->rgvarg[0]))
            V_DISPATCH(&params->rgvarg[0])->QueryInterface(IID_PPV_ARGS(&made));
    };
    // Connected before the operation starts, so that no event can be missed.
    if (FAILED(sink.Connect(op.Get()))) return {};
    LONG result = 0;
    op->StartOperation(Omitted(), &result);
    for (long seed = 1; seed <= 4; ++seed) world.Present(person, finger, 0, seed);
    PumpUntil([&] { return finished; }, 10000);
    op->StopOperation(&result);
    std::vector<uint8_t> bytes;
    VARIANT data;
    VariantInit(&data);
    if (made && SUCCEEDED(made->ExportTemplate(&data, &result)) && result == 0 && V_VT(&data) == (VT_ARRAY | VT_UI1)) {
        const auto* first = static_cast<const uint8_t*>(V_ARRAY(&data)->pvData);
        bytes.assign(first, first + V_ARRAY(&data)->rgsabound[0].cElements);
    }
    VariantClear(&data);
    return bytes;
}

bool CaptureOnReader(World& world, const std::wstring& person, long finger, long seed,
                     const std::function<void()>& onSample, const std::function<void(IDispatch*)>& onDone) {
    ComPtr<IVerificationOperation> op;
    if (FAILED(CoCreateInstance(CLSID_VerificationOperation, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&op))))
        return false;
    bool sampled = false, finished = false;
    EventSink sink(DIID__IVerificationOperationEvents);
    sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
        if (id == vantor::reader::kSampleReady) sampled = true;
        if (id != vantor::reader::kDone || params->cArgs != 1 || V_VT(&params->rgvarg[0]) != VT_DISPATCH) return;
        // Runs inside the event handler, and finished is set only afterwards, so the wait below
        // also covers all the work done in onDone.
        onDone(V_DISPATCH(&params->rgvarg[0]));
        finished = true;
    };
    if (FAILED(sink.Connect(op.Get()))) return false;
    LONG result = 0;
    op->StartOperation(Omitted(), &result);
    world.Present(person, finger, 0, seed);
    // Two waits, so that onSample runs between the sample event and Done: a caller can take its
    // start time there, before Done is handled.
    if (PumpUntil([&] { return sampled; }, 10000)) {
        onSample();
        PumpUntil([&] { return finished; }, 1800000);
    }
    op->StopOperation(&result);
    return finished;
}

bool ConnectLibrary(const std::wstring& connectionString) {
    ComPtr<_clsFPDatabase> database;
    if (FAILED(CoCreateInstance(CLSID_clsFPDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&database))))
        return false;
    BSTR text = SysAllocString(connectionString.c_str());
    // Starts as a failure, so a call that never writes a status does not count as connected.
    StatusConnection status = sc_Fail;
    const HRESULT hr = database->ActiveConnection(&text, &status);
    SysFreeString(text);
    return SUCCEEDED(hr) && status == sc_Success;
}

// The caller owns the array and releases it with VariantClear, as DispatchLimit does. Any earlier
// content of out is overwritten without being released, so pass a VARIANT that holds nothing.
void ByteArray(const std::vector<uint8_t>& bytes, VARIANT* out) {
    VariantInit(out);
    V_VT(out) = VT_ARRAY | VT_UI1;
    V_ARRAY(out) = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
    memcpy(V_ARRAY(out)->pvData, bytes.data(), bytes.size());
}

}  // namespace bench
