// Hostile input: identifiers that are huge, carry NUL characters or unpaired surrogates; finger
// numbers at the ends of the 32-bit range in the table; filter texts that try to inject SQL or
// reach other tables; malformed connection strings; random bytes where templates belong; and
// passwords, which never appear in error information or in anything the component writes.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <thread>

#include "reliability.h"
#include "support/bitmap_file.h"
#include "support/com_test.h"
#include "support/database.h"

namespace {

using reliability::Narrow;
using test::Database;
using test::Enroller;
using test::Identifier;
using Matches = std::vector<std::pair<std::wstring, long>>;

class Hostile : public test::OnEveryDatabase {
protected:
    // The stored form of an enrolled finger of `person`, to copy into rows of the test's own.
    std::vector<unsigned char> TemplateOf(const std::wstring& person, long finger) {
        Enroller enroller;
        EXPECT_EQ(enroller.Enroll(L"template-source", finger, person), r_OK);
        std::vector<unsigned char> data;
        for (auto& row : db_.Rows())
            if (row.id == L"template-source") data = row.data;
        db_.Execute(L"DELETE FROM Fingerprint_T WHERE ID = 'template-source'");
        return data;
    }
};

// What an identifier must get: stored (every text column holds it), stored or refused (a
// database may not hold its length), or refused before any capture.
enum class Expect { Stored, StoredOrRefused, Refused };
struct HostileId {
    const char* what;
    std::wstring id;
    Expect expect;
};

// An identifier is stored exactly or not at all: r_OK means the very text comes back from an
// identification and is refused a second time; anything else is r_RegFailed with no row.
void ExpectStoredExactlyOrNotAtAll(Database& db, const HostileId* ids, size_t count) {
    test::ReaderWorld world;
    Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    for (size_t i = 0; i < count; ++i) {
        const auto& [what, id, expect] = ids[i];
        SCOPED_TRACE(what);
        world.Reset();
        db.Execute(L"DELETE FROM Fingerprint_T");
        const long finger = static_cast<long>(i % 10);
        const std::wstring person = L"hostile-" + std::to_wstring(i);
        const long starts = world.StartCount();
        const long status = enroller.Enroll(id, finger, person);
        if (expect == Expect::Stored) {
            EXPECT_EQ(status, r_OK);
        }
        if (expect == Expect::Refused) {
            EXPECT_EQ(status, r_RegFailed);
            EXPECT_EQ(world.StartCount(), starts) << "a capture started for an ID that cannot be stored";
        }
        if (status != r_OK) {
            EXPECT_EQ(status, r_RegFailed);
            EXPECT_EQ(db.RowCount(), 0) << "a refused identifier left a row";
            continue;
        }
        ASSERT_EQ(db.RowCount(), 1);
        world.Reset();
        EXPECT_EQ(enroller.Enroll(id, finger, person), r_FpIdAlreadyExist);
        Identifier identifier;
        auto outcome = identifier.Identify(person, finger);
        ASSERT_EQ(outcome.matches.size(), 1u);
        EXPECT_EQ(outcome.matches[0].first.size(), id.size());
        EXPECT_TRUE(outcome.matches[0].first == id) << "the identifier came back changed";
    }
    world.Reset();
    EXPECT_EQ(enroller.Enroll(L"plain", 1), r_OK);
}

// The table's ID holds 255 characters on every database; longer ones only where the column's
// length is not enforced (SQLite).
TEST_P(Hostile, IdentifiersAreStoredExactlyOrNotAtAll) {
    const HostileId ids[] = {
        {"1 MB of text", std::wstring(1 << 20, L'x'), Expect::StoredOrRefused},
        {"a valid pair", std::wstring(L"pair\xD83D\xDE00"), Expect::Stored},
        {"control characters", std::wstring(L"\x01\x1B[31m\r\n\t"), Expect::Stored},
        {"quotes and SQL", L"'); DELETE FROM Fingerprint_T; --", Expect::Stored},
        {"255 characters", std::wstring(255, L'q'), Expect::Stored},
        {"256 characters", std::wstring(256, L'q'), Expect::StoredOrRefused},
    };
    ExpectStoredExactlyOrNotAtAll(db_, ids, std::size(ids));
}

// A text column would cut these at the NUL or change the half surrogate pair: they are refused
// before any capture, so no two different IDs can end up as one.
TEST_P(Hostile, IdentifiersThatATextColumnCannotHoldAreRefused) {
    const HostileId ids[] = {
        {"embedded NUL", std::wstring(L"nul\0inside", 10), Expect::Refused},
        {"only NUL", std::wstring(1, L'\0'), Expect::Refused},
        {"lone high surrogate", std::wstring(L"hi\xD800!"), Expect::Refused},
        {"lone low surrogate", std::wstring(L"lo\xDC00!"), Expect::Refused},
        {"surrogates reversed", std::wstring(L"\xDC00\xD800"), Expect::Refused},
    };
    ExpectStoredExactlyOrNotAtAll(db_, ids, std::size(ids));
}

TEST_P(Hostile, FingerNumbersAtTheEndsOfTheRangeComeBackUnchanged) {
    const auto data = TemplateOf(L"edge", 4);
    ASSERT_FALSE(data.empty());
    for (long finger : {long{INT_MIN}, -1L, 10L, long{INT_MAX}}) db_.Insert(L"edge", finger, data);
    Identifier identifier;
    auto outcome = identifier.Identify(L"edge", 4);
    EXPECT_EQ(outcome.matches, (Matches{{L"edge", INT_MIN}, {L"edge", -1}, {L"edge", 10}, {L"edge", INT_MAX}}));
    EXPECT_EQ(outcome.status, v_MultiplelMatch);
}

// Filter criteria are evaluated on the client over the snapshot: no text reaches the database as
// SQL, no other table is read, and the table's rows never change.
TEST_P(Hostile, FiltersNeitherRunSqlNorReachOtherTables) {
    db_.Execute(L"DROP TABLE IF EXISTS Secret_T");
    ASSERT_TRUE(db_.Execute(L"CREATE TABLE Secret_T (ID varchar(255), Finger integer)"));
    ASSERT_TRUE(db_.Execute(L"INSERT INTO Secret_T VALUES ('classified', 4)"));
    {
        Enroller enroller;
        ASSERT_EQ(enroller.Enroll(L"victim", 4), r_OK);
        ASSERT_EQ(enroller.Enroll(L"bystander", 5), r_OK);
    }
    const auto before = db_.Rows();
    const std::wstring filters[] = {
        L"ID = 'victim' OR 1=1",
        L"ID = ''; DROP TABLE Fingerprint_T; --'",
        L"ID = 'x'); DELETE FROM Fingerprint_T; --",
        L"ID = (SELECT ID FROM Secret_T)",
        L"ID IN (SELECT ID FROM Secret_T)",
        L"ID = 'x' UNION SELECT ID, Finger, NULL FROM Secret_T",
        L"[Secret_T].[ID] = 'classified'",
        L"Secret_T.ID = 'classified'",
        L"ID LIKE '%' OR ID = 'classified'",
        L"ID = 'classified'",
        L"Finger = 4; UPDATE Fingerprint_T SET ID = 'owned'",
        L"ID = 'a'' OR ''1''=''1'",
        L"ID = \"victim\"",
        L"(((((((((((ID = 'victim')))))))))))",
        std::wstring(200, L'(') + L"ID = 'victim'" + std::wstring(200, L')'),
        L"ID = '" + std::wstring(1 << 20, L'v') + L"'",
        std::wstring(L"ID = 'vic\0tim'", 14),
        L"ID = 'victim' AND",
        L"'",
        L"[",
        L"#",
        L"ID LIKE '*victim*'",
        L"Finger > 2147483647 OR Finger < -2147483648",
        L"Finger = 99999999999999999999999",
    };
    Identifier identifier;
    for (const std::wstring& filter : filters) {
        SCOPED_TRACE(Narrow(filter.substr(0, 80)));
        world_.Reset();
        identifier.Filter(filter);
        auto outcome = identifier.Identify(L"victim", 4);
        EXPECT_TRUE(outcome.status == v_OK || outcome.status == v_NotFound) << outcome.status;
        for (const auto& [id, finger] : outcome.matches) EXPECT_TRUE(id == L"victim" && finger == 4) << Narrow(id);
    }
    const auto after = db_.Rows();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
        EXPECT_EQ(after[i].finger, before[i].finger);
        EXPECT_EQ(after[i].data, before[i].data);
    }
    std::wstring error;
    EXPECT_TRUE(db_.Execute(L"DELETE FROM Secret_T WHERE ID = 'classified'", &error)) << "Secret_T is gone";
    db_.Execute(L"DROP TABLE IF EXISTS Secret_T");
}

// Criteria nested deeper than any client writes are refused like any other bad criteria; they
// must not take the client's process down.
TEST_P(Hostile, DeeplyNestedFiltersAreRefusedWithoutHarm) {
    {
        Enroller enroller;
        ASSERT_EQ(enroller.Enroll(L"victim", 4), r_OK);
    }
    Identifier identifier;
    identifier.Filter(std::wstring(20000, L'(') + L"ID = 'victim'" + std::wstring(20000, L')'));
    auto outcome = identifier.Identify(L"victim", 4);
    EXPECT_TRUE(outcome.status == v_OK || outcome.status == v_NotFound) << outcome.status;
    identifier.Filter(L"");
    EXPECT_EQ(identifier.Identify(L"victim", 4).status, v_OK);
}

// Random bytes where a template belongs: that row ends the identification with v_VerFailed, the
// matches before it stand, and nothing crashes.
TEST_P(Hostile, RandomTemplatesEndTheIdentificationAtTheirRow) {
    const auto good = TemplateOf(L"genuine", 2);
    ASSERT_GT(good.size(), 32u);
    std::mt19937 random(20261218);
    const long rounds = reliability::Count("RANDOM_TEMPLATES", 30);
    for (long round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<unsigned char> junk;
        switch (round % 4) {
        case 0:  // noise of any length
            junk.resize(1 + random() % 1500);
            for (auto& b : junk) b = static_cast<unsigned char>(random());
            break;
        case 1:  // the real template with one byte changed
            junk = good;
            junk[random() % junk.size()] ^= static_cast<unsigned char>(1 + random() % 255);
            break;
        case 2:  // the real template cut short (an empty value is a case of its own, below)
            junk.assign(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(1 + random() % (good.size() - 1)));
            break;
        default:  // the real header followed by noise
            junk.assign(good.begin(), good.begin() + 16);
            junk.resize(16 + random() % 800);
            for (size_t i = 16; i < junk.size(); ++i) junk[i] = static_cast<unsigned char>(random());
            break;
        }
        db_.ResetTable();
        db_.Insert(L"a-genuine", 2, good);
        SCOPED_TRACE("junk of " + std::to_string(junk.size()) + " bytes");
        db_.Insert(L"b-junk", 2, junk);
        db_.Insert(L"c-genuine", 2, good);
        Identifier identifier;
        world_.Reset();
        auto outcome = identifier.Identify(L"genuine", 2);
        EXPECT_EQ(outcome.matches, (Matches{{L"a-genuine", 2}}));
        EXPECT_EQ(outcome.status, v_VerFailed);
    }
    // A row without any FingerData, and one with an empty value.
    const std::wstring empty = GetParam() == test::Engine::PostgreSQL ? L"''::bytea" : L"X''";
    for (const std::wstring& insert : {std::wstring(L"INSERT INTO Fingerprint_T (ID, Finger) VALUES ('no-data', 2)"),
                                       L"INSERT INTO Fingerprint_T VALUES ('no-data', 2, " + empty + L")"}) {
        SCOPED_TRACE(Narrow(insert));
        db_.ResetTable();
        ASSERT_TRUE(db_.Execute(insert));
        Identifier identifier;
        world_.Reset();
        EXPECT_EQ(identifier.Identify(L"genuine", 2).status, v_VerFailed);
    }
}

VANTOR_ON_EVERY_DATABASE(Hostile);

// ---- connection strings and secrets ------------------------------------------------------------

// Every text an error object carries: description, source and help file.
std::wstring ErrorObjectTexts() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return L"";
    test::Bstr description, source, help;
    info->GetDescription(description.Out());
    info->GetSource(source.Out());
    info->GetHelpFile(help.Out());
    return description.Text() + L"\n" + source.Text() + L"\n" + help.Text();
}

// True when some run of 5 characters of `secret` appears in `text`.
bool Reveals(const std::wstring& text, const std::wstring& secret) {
    for (size_t at = 0; at + 5 <= secret.size(); ++at)
        if (text.find(secret.substr(at, 5)) != std::wstring::npos) return true;
    return false;
}

bool FileReveals(const std::wstring& path, const std::wstring& secret) {
    const std::string bytes = reliability::ReadFile(path);
    const std::string narrow = Narrow(secret);
    const std::string wide(reinterpret_cast<const char*>(secret.data()), secret.size() * sizeof(wchar_t));
    return bytes.find(narrow) != std::string::npos || bytes.find(wide.substr(0, 10)) != std::string::npos;
}

// Malformed strings fail (or open) without harm, and the next valid string works.
TEST(ConnectionStrings, MalformedStringsFailCleanly) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world.Reset();
    Database db = Database::Sqlite(L"reliability_hostile_connections");
    db.ResetTable();
    const std::wstring strings[] = {
        L"",
        L";;;;",
        L"=",
        L"==;==",
        L"Driver={",
        L"Driver={SQLite3",
        L"Driver=SQLite3;Database={unterminated",
        L"Driver=SQLite3;Database=" + std::wstring(5000, L'd'),
        std::wstring(65536, L'x'),
        L"Driver=" + std::wstring(4096, L'{'),
        std::wstring(L"Driver=SQLite3\0;Database=/tmp/x.db", 34),
        L"Driver=SQLite3;Database=" + db.ConnectionString().substr(db.ConnectionString().find(L"Database=") + 9) +
            L";Database=",
        L"Provider=MSDASQL;Extended Properties=\"Driver={" + std::wstring(3000, L'}') + L"\"",
        L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=999999999999;Database=vantor",
        L"Driver={PostgreSQL Unicode};Server=" + std::wstring(2000, L'h') + L";Port=5432",
    };
    for (const std::wstring& text : strings) {
        SCOPED_TRACE(Narrow(text.substr(0, 60)));
        StatusConnection status = sc_Fail;
        HRESULT hr = test::Connect(text, &status);
        if (FAILED(hr)) {
            EXPECT_FALSE(test::ErrorDescription().empty());
        }
    }
    ASSERT_EQ(test::Connect(db.ConnectionString()), S_OK);
    Enroller enroller;
    ASSERT_EQ(enroller.created, S_OK);
    EXPECT_EQ(enroller.Enroll(L"after-malformed", 3), r_OK);
}

// The password of a connection string appears in no error object (of ActiveConnection, of a
// failed creation, of FPRefresh, late-bound or early-bound) and in no picture file.
TEST(Secrets, APasswordAppearsInNoErrorObjectAndNoFile) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world.Reset();
    const std::wstring secret = L"Qz7vX9wK3mP";
    Database sqlite = Database::Sqlite(L"reliability_secrets");
    sqlite.ResetTable();
    const std::wstring sqlitePath = sqlite.ConnectionString().substr(sqlite.ConnectionString().find(L"Database=") + 9);
    const std::wstring failing[] = {
        L"Driver={Vantor Missing Driver};Uid=ann;Pwd=" + secret,
        L"Driver=SQLite3;Database=/no/such/folder/x.db;PWD={" + secret + L"}",
        L"Driver=SQLite3;Database=/no/such/folder/x.db;Password = '" + secret + L"'",
        L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=" + secret + L";Pwd=" + secret,
        L"Pwd:" + secret,
        secret,
    };
    for (const std::wstring& text : failing) {
        SCOPED_TRACE(Narrow(text));
        std::wstring creation;
        std::thread thread([&] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            {
                EXPECT_TRUE(FAILED(test::Connect(text)));
                EXPECT_FALSE(Reveals(ErrorObjectTexts(), secret));
                ComPtr<_clsFPRegistration> object;
                EXPECT_TRUE(FAILED(
                    CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object))));
                creation = ErrorObjectTexts();
            }
            CoUninitialize();
        });
        thread.join();
        EXPECT_FALSE(creation.empty());
        EXPECT_FALSE(Reveals(creation, secret)) << Narrow(creation);
    }

    // A connection that opens with the password in it (SQLite ignores it), then FPRefresh fails
    // because the table is gone.
    ASSERT_EQ(test::Connect(sqlite.ConnectionString() + L";Pwd=" + secret), S_OK);
    const std::wstring folder = test::FreshFolder(L"reliability-secrets");
    {
        Enroller enroller;
        test::Bstr path((folder + L"enroll.bmp").c_str());
        enroller.object->put_PictureSamplePath(path.Get());
        EXPECT_EQ(enroller.Enroll(L"secret-keeper", 1), r_OK);
    }
    Identifier identifier;
    test::Bstr path((folder + L"identify.bmp").c_str());
    identifier.object->put_PictureSamplePath(path.Get());
    EXPECT_EQ(identifier.Identify(L"secret-keeper", 1).status, v_OK);
    sqlite.DropTable();
    EXPECT_TRUE(FAILED(identifier.object->FPRefresh()));
    const std::wstring refresh = ErrorObjectTexts();
    EXPECT_FALSE(refresh.empty());
    EXPECT_FALSE(Reveals(refresh, secret)) << Narrow(refresh);
    // Late bound, the error arrives in EXCEPINFO.
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"FPRefresh");
    ASSERT_EQ(identifier.object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXCEPINFO exception{};
    EXPECT_EQ(identifier.object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, &exception,
                                        nullptr),
              DISP_E_EXCEPTION);
    const std::wstring lateBound = std::wstring(exception.bstrDescription ? exception.bstrDescription : L"") +
                                   (exception.bstrSource ? exception.bstrSource : L"") +
                                   (exception.bstrHelpFile ? exception.bstrHelpFile : L"");
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    EXPECT_FALSE(lateBound.empty());
    EXPECT_FALSE(Reveals(lateBound, secret)) << Narrow(lateBound);
    for (const wchar_t* file : {L"enroll.bmp", L"identify.bmp"}) {
        EXPECT_TRUE(test::FileExists(folder + file));
        EXPECT_FALSE(FileReveals(folder + file, secret));
    }
}

}  // namespace
