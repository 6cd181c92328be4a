// clsFPVerification: 1:N identification against the stored templates, with filter and refresh,
// on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include "support/com_test.h"
#include "support/database.h"
#include "support/library.h"

namespace {

using test::Bstr;
using test::Database;
using test::Enroller;
using test::Identifier;
using Matches = std::vector<std::pair<std::wstring, long>>;

class Identification : public test::OnEveryDatabase {
protected:
    // Enrolls `finger` of `person` under `id`.
    void Enroll(const std::wstring& id, long finger, const std::wstring& person) {
        Enroller enroller;
        ASSERT_EQ(enroller.Enroll(id, finger, person), r_OK) << std::string(id.begin(), id.end());
    }
    void Enroll(const std::wstring& id, long finger) { Enroll(id, finger, id); }
};

TEST_P(Identification, NoReaderIsReportedAtOnce) {
    Identifier identifier;
    world_.SetReaders(0);
    const long starts = world_.StartCount();
    ASSERT_EQ(identifier.object->FPVerification(), S_OK);
    EXPECT_EQ(identifier.events.Values(vantor::kFPVerificationStatus), (std::vector<long>{v_NoDevice}));
    EXPECT_EQ(world_.StartCount(), starts);
}

TEST_P(Identification, AnEmptyTableFindsNothing) {
    Identifier identifier;
    auto outcome = identifier.Identify(L"alice", 1);
    EXPECT_TRUE(outcome.matches.empty());
    EXPECT_EQ(outcome.status, v_NotFound);
}

TEST_P(Identification, EveryMatchIsReportedInIdOrderBeforeTheStatus) {
    Enroll(L"bob", Fn_RightIndex);
    Enroll(L"alice", Fn_LeftThumb);
    Enroll(L"alice", Fn_RightIndex);
    // One physical finger enrolled under two identifiers.
    Enroll(L"twin-b", Fn_LeftRing, L"twin");
    Enroll(L"twin-a", Fn_LeftRing, L"twin");
    Identifier identifier;

    auto one = identifier.Identify(L"alice", Fn_RightIndex);
    EXPECT_EQ(one.matches, (Matches{{L"alice", Fn_RightIndex}}));
    EXPECT_EQ(one.status, v_OK);
    EXPECT_EQ(identifier.events.events.back().id, vantor::kFPVerificationStatus);

    auto two = identifier.Identify(L"twin", Fn_LeftRing);
    EXPECT_EQ(two.matches, (Matches{{L"twin-a", Fn_LeftRing}, {L"twin-b", Fn_LeftRing}}));
    EXPECT_EQ(two.status, v_MultiplelMatch);

    auto stranger = identifier.Identify(L"stranger", Fn_RightIndex);
    EXPECT_TRUE(stranger.matches.empty());
    EXPECT_EQ(stranger.status, v_NotFound);
}

TEST_P(Identification, ARejectedTemplateEndsTheLoopAfterTheMatchesBeforeIt) {
    Enroll(L"a-first", Fn_LeftIndex, L"same");
    Enroll(L"c-last", Fn_LeftIndex, L"same");
    db_.Insert(L"b-broken", Fn_LeftIndex, {'n', 'o', 't', ' ', 'a', ' ', 't', 'e', 'm', 'p', 'l', 'a', 't', 'e'});
    Identifier identifier;
    auto outcome = identifier.Identify(L"same", Fn_LeftIndex);
    EXPECT_EQ(outcome.matches, (Matches{{L"a-first", Fn_LeftIndex}}));
    EXPECT_EQ(outcome.status, v_VerFailed);
    EXPECT_EQ(identifier.events.Count(vantor::kFPVerificationStatus), 1u);
}

// IDs that one comparison or another takes for the same text: differing in case, in trailing
// spaces, or in Unicode normalisation form (precomposed, decomposed, a compatibility character).
// On every database each is a person of its own: enrolled without being refused for another,
// refused a second time, stored as given, and the only match of its own finger. With them, IDs
// in other scripts and one outside the Basic Multilingual Plane, reported back exactly.
TEST_P(Identification, LookAlikeAndNonAsciiIdentifiersAreDifferentPeople) {
    const std::wstring ids[] = {
        L"alice",
        L"Alice",
        L"alice ",
        L"Zo\u00eb",                                                       // Zoë, precomposed
        L"Zoe\u0308",                                                      // Zoë, decomposed
        L"\u00c5ngstr\u00f6m",                                             // Ångström, precomposed
        L"A\u030angstro\u0308m",                                           // decomposed
        L"\u212bngstr\u00f6m",                                             // with the Angstrom sign
        L"\u738b\u5c0f\u660e",                                             // CJK
        L"\u0395\u03bb\u03ad\u03bd\u03b7 \u041c\u0430\u0440\u0438\u044f",  // Greek and Cyrillic
        L"smile \xD83D\xDE00",                                             // U+1F600, a surrogate pair
    };
    const long finger = Fn_RightMiddle;
    for (size_t i = 0; i < std::size(ids); ++i) Enroll(ids[i], finger, L"look-alike " + std::to_wstring(i));
    Enroller again;
    for (const auto& id : ids)
        EXPECT_EQ(again.Enroll(id, finger, L"someone"), r_FpIdAlreadyExist) << testing::PrintToString(id);

    std::vector<std::wstring> stored, expected(std::begin(ids), std::end(ids));
    for (const auto& row : db_.Rows()) stored.push_back(row.id);
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);

    Identifier identifier;
    for (size_t i = 0; i < std::size(ids); ++i) {
        auto outcome = identifier.Identify(L"look-alike " + std::to_wstring(i), finger);
        EXPECT_EQ(outcome.matches, (Matches{{ids[i], finger}})) << testing::PrintToString(ids[i]);
        EXPECT_EQ(outcome.status, v_OK) << testing::PrintToString(ids[i]);
    }
}

TEST_P(Identification, ARowEnrolledLaterIsACandidateOnlyAfterFPRefresh) {
    Identifier identifier;
    Enroll(L"late", Fn_RightThumb);
    EXPECT_EQ(identifier.Identify(L"late", Fn_RightThumb).status, v_NotFound);
    ASSERT_EQ(identifier.object->FPRefresh(), S_OK);
    auto outcome = identifier.Identify(L"late", Fn_RightThumb);
    EXPECT_EQ(outcome.matches, (Matches{{L"late", Fn_RightThumb}}));
    EXPECT_EQ(outcome.status, v_OK);
}

// A kept identification object whose connection the server ended (a restart, a failover) goes on
// identifying from its snapshot, and one FPRefresh after the client's switch reads the table again
// through the thread's new connection.
TEST_P(Identification, OneFPRefreshAfterASwitchRecoversAnObjectWhoseConnectionEnded) {
    if (GetParam() == test::Engine::SQLite) GTEST_SKIP() << "a file has no connection to lose";
    Enroll(L"early", Fn_LeftThumb);
    Identifier identifier;
    db_.EndOtherSessions();
    EXPECT_EQ(identifier.Identify(L"early", Fn_LeftThumb).status, v_OK);
    ASSERT_EQ(test::Connect(db_.ConnectionString()), S_OK);
    Enroll(L"later", Fn_LeftThumb);
    ASSERT_EQ(identifier.object->FPRefresh(), S_OK);
    EXPECT_EQ(identifier.Identify(L"later", Fn_LeftThumb).matches, (Matches{{L"later", Fn_LeftThumb}}));
}

TEST_P(Identification, TheFilterNarrowsTheCandidatesFromTheNextCaptureOn) {
    Enroll(L"twin-a", Fn_LeftRing, L"twin");
    Enroll(L"twin-b", Fn_LeftRing, L"twin");
    Identifier identifier;
    identifier.Filter(L"ID = 'twin-b'");
    EXPECT_EQ(identifier.Identify(L"twin", Fn_LeftRing).matches, (Matches{{L"twin-b", Fn_LeftRing}}));
    identifier.Filter(L"ID LIKE 'nobody*'");
    auto none = identifier.Identify(L"twin", Fn_LeftRing);
    EXPECT_TRUE(none.matches.empty());
    EXPECT_EQ(none.status, v_NotFound);
    identifier.Filter(L"");
    EXPECT_EQ(identifier.Identify(L"twin", Fn_LeftRing).status, v_MultiplelMatch);

    // The argument left out, as a script client leaves it: no filter.
    identifier.Filter(L"Finger = 9");
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(identifier.object.As(&dispatch), S_OK);
    DISPPARAMS none_{nullptr, nullptr, 0, 0};
    ASSERT_EQ(dispatch->Invoke(0x6003000A, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none_, nullptr, nullptr,
                               nullptr),
              S_OK);
    EXPECT_EQ(identifier.Identify(L"twin", Fn_LeftRing).status, v_MultiplelMatch);
}

TEST_P(Identification, ARejectedFilterLeavesTheCandidatesAsTheyWere) {
    Enroll(L"twin-a", Fn_LeftRing, L"twin");
    Enroll(L"twin-b", Fn_LeftRing, L"twin");
    Identifier identifier;
    identifier.Filter(L"ID = 'twin-a'");
    EXPECT_EQ(identifier.Identify(L"twin", Fn_LeftRing).matches.size(), 1u);
    identifier.Filter(L"ID = 'twin-a' OR (");  // not criteria: the sample's handler fails
    auto outcome = identifier.Identify(L"twin", Fn_LeftRing);
    EXPECT_EQ(outcome.matches, (Matches{{L"twin-a", Fn_LeftRing}}));
    EXPECT_EQ(outcome.status, v_OK);
}

// The count of candidates is taken at each sample; a refresh between the sample and Done that
// leaves fewer rows must not make the loop compare the last row twice.
TEST_P(Identification, TheLoopNeverGoesPastTheLastRow) {
    Enroll(L"a", Fn_LeftMiddle, L"other");
    Enroll(L"b", Fn_LeftMiddle, L"gone");
    Enroll(L"c", Fn_LeftMiddle, L"last");
    Identifier identifier;
    identifier.events.onEvent = [&](DISPID id, DISPPARAMS*) {
        if (id != vantor::kFPVerificationImage) return;  // after the sample's count, before Done
        db_.Execute(L"DELETE FROM Fingerprint_T WHERE ID = 'b'");
        EXPECT_EQ(identifier.object->FPRefresh(), S_OK);
    };
    auto outcome = identifier.Identify(L"last", Fn_LeftMiddle);
    EXPECT_EQ(outcome.matches, (Matches{{L"c", Fn_LeftMiddle}}));
    EXPECT_EQ(outcome.status, v_OK);
}

TEST_P(Identification, ASinkWritingTheArgumentsChangesNothing) {
    Enroll(L"dave", Fn_RightPinkie);
    Identifier identifier;
    identifier.events.onEvent = [](DISPID id, DISPPARAMS* params) {
        if (id == vantor::kFPVerificationID) {
            SysFreeString(*V_BSTRREF(&params->rgvarg[1]));
            *V_BSTRREF(&params->rgvarg[1]) = SysAllocString(L"mallory");
            *V_I4REF(&params->rgvarg[0]) = 99;
        }
        if (id == vantor::kFPVerificationStatus) *V_I4REF(&params->rgvarg[0]) = v_NotFound;
    };
    for (int i = 0; i < 2; ++i) {
        auto outcome = identifier.Identify(L"dave", Fn_RightPinkie);
        EXPECT_EQ(outcome.matches, (Matches{{L"dave", Fn_RightPinkie}}));
        EXPECT_EQ(outcome.status, v_OK);
    }
}

TEST_P(Identification, AClientReleasingItsLastReferenceInsideAMatchIsSafe) {
    Enroll(L"erin", Fn_LeftPinkie);
    Enroll(L"erin-too", Fn_LeftPinkie, L"erin");
    auto identifier = std::make_unique<Identifier>();
    identifier->events.onEvent = [&](DISPID id, DISPPARAMS*) {
        if (id == vantor::kFPVerificationID && identifier->object) {
            identifier->events.Disconnect();
            identifier->object.Reset();  // the last reference, while the loop still runs
        }
    };
    ASSERT_EQ(identifier->object->FPVerification(), S_OK);
    world_.Present(L"erin", Fn_LeftPinkie);
    test::PumpUntil([&] { return identifier->events.Count(vantor::kFPVerificationID) > 0; });
    test::PumpPending();
    EXPECT_EQ(identifier->events.Count(vantor::kFPVerificationID), 1u);
    EXPECT_EQ(identifier->object, nullptr);
}

TEST_P(Identification, RemovalAndErrorsDuringTheCapture) {
    Enroll(L"frank", Fn_RightMiddle);
    const std::pair<std::function<void()>, long> cases[] = {
        {[&] { world_.Unplug(); }, v_NoDevice},
        {[&] { world_.InjectError(-1); }, v_NoDevice},
        {[&] { world_.InjectError(3); }, v_VerFailed},
    };
    for (const auto& [act, status] : cases) {
        world_.Reset();
        Identifier identifier;
        ASSERT_EQ(identifier.object->FPVerification(), S_OK);
        act();
        ASSERT_TRUE(test::PumpUntil([&] { return identifier.events.Count(vantor::kFPVerificationStatus) > 0; }));
        EXPECT_EQ(identifier.events.Values(vantor::kFPVerificationStatus), (std::vector<long>{status}));
        EXPECT_EQ(identifier.events.Count(vantor::kFPVerificationID), 0u);
    }
}

VANTOR_ON_EVERY_DATABASE(Identification);

TEST(IdentificationCreation, WithoutAConnectionEveryIdentificationFails) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    world.Reset();
    long status = -1;
    HRESULT refresh = S_OK;
    std::thread thread([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            Identifier identifier;  // created on a thread where no connection was ever opened
            refresh = identifier.object->FPRefresh();
            status = identifier.Identify(L"anyone", 2).status;
        }
        CoUninitialize();
    });
    thread.join();
    EXPECT_TRUE(FAILED(refresh));
    EXPECT_EQ(status, v_VerFailed);  // no snapshot to compare with: not "not found"
}

// A table made by other means than the set-up tool may hold a row without ID or Finger: when it
// matches it is not reported (there is nothing to report) but it is a match all the same.
TEST(IdentificationKeys, AMatchingRowWithoutIdOrFingerIsCountedButNotReported) {
    test::ReaderWorld world;
    if (!world.Available()) GTEST_SKIP() << "the reader stand-in is not registered";
    Database db = Database::Sqlite(L"identification_keys");
    db.DropTable();
    ASSERT_TRUE(db.Execute(L"CREATE TABLE Fingerprint_T (ID varchar(255), Finger integer, FingerData BLOB)"));
    ASSERT_EQ(test::Connect(db.ConnectionString()), S_OK);
    const struct {
        const wchar_t* unreadable;
        bool alsoNamed;  // the same finger enrolled under an ID too
        long status;
        Matches reported;
    } cases[] = {
        {L"UPDATE Fingerprint_T SET ID = NULL WHERE ID = 'keyless'", false, v_OK, {}},
        {L"UPDATE Fingerprint_T SET Finger = NULL WHERE ID = 'keyless'", false, v_OK, {}},
        {L"UPDATE Fingerprint_T SET ID = NULL WHERE ID = 'keyless'", true, v_MultiplelMatch, {{L"named", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unreadable, c.unreadable + wcslen(c.unreadable)));
        ASSERT_TRUE(db.Execute(L"DELETE FROM Fingerprint_T"));
        world.Reset();
        {
            Enroller enroller;
            ASSERT_EQ(enroller.Enroll(L"keyless", 3, L"person"), r_OK);
            if (c.alsoNamed) {
                ASSERT_EQ(enroller.Enroll(L"named", 3, L"person"), r_OK);
            }
        }
        ASSERT_TRUE(db.Execute(c.unreadable));
        Identifier identifier;
        const Identifier::Outcome outcome = identifier.Identify(L"person", 3);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.matches, c.reported);
    }
}

}  // namespace
