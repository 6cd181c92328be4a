/*
 * Runs whole captures as a client would: the constructors create an object and connect its
 * recorder, then Enroll or Identify starts an operation, presents touches and pumps messages until
 * a status event is recorded. The outcome is read from the recorder, not from the call's return
 * value.
 */
#include "support/library.h"

#include <gtest/gtest.h>

#include "support/com_test.h"

namespace test {

HRESULT Connect(const std::wstring& connectionString, StatusConnection* status) {
    // Starts as a failure, so a call that fails before writing its result is not reported as a
    // success.
    StatusConnection result = sc_Fail;
    const HRESULT hr = sample::OpenConnection(connectionString, &result);
    if (status) *status = result;
    return hr;
}

Enroller::Enroller() {
    created = CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
    if (SUCCEEDED(created)) {
        EXPECT_EQ(events.Connect(object.Get()), S_OK);
    }
}

long Enroller::Enroll(const std::wstring& id, long finger, const std::wstring& person, int samples) {
    ReaderWorld world;
    // The recorder keeps the events of earlier enrollments, so only a count above this one belongs
    // to this call.
    const size_t before = events.Count(vantor::kFPRegistrationStatus);
    const long starts = world.StartCount();
    EXPECT_EQ(sample::StartEnrollment(object.Get(), id, finger), S_OK);  // every character, embedded NULs included
    // A status recorded during the call means it has already ended. Touches are presented only
    // when there is none and the reader's start count rose.
    if (events.Count(vantor::kFPRegistrationStatus) == before && world.StartCount() > starts) {
        // A number outside 0 to 9 cannot be touched with: enrolling finger 10 presents finger 0.
        for (int i = 0; i < samples; ++i) world.Present(person.c_str(), finger < 0 || finger > 9 ? 0 : finger);
        PumpUntil([&] { return events.Count(vantor::kFPRegistrationStatus) > before; });
    }
    return events.Count(vantor::kFPRegistrationStatus) > before ? events.Values(vantor::kFPRegistrationStatus).back()
                                                                : -1;
}

Identifier::Identifier() {
    EXPECT_EQ(CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
    if (object) {
        EXPECT_EQ(events.Connect(object.Get()), S_OK);
    }
}

Identifier::Outcome Identifier::Identify(const std::wstring& person, long finger) {
    ReaderWorld world;
    // Cleared first, so the outcome holds only this identification's events.
    events.events.clear();
    EXPECT_EQ(object->FPVerification(), S_OK);
    if (events.Count(vantor::kFPVerificationStatus) == 0) {
        world.Present(person.c_str(), finger);
        PumpUntil([&] { return events.Count(vantor::kFPVerificationStatus) > 0; });
    }
    Outcome outcome;
    for (const Event& e : events.events) {
        if (e.id == vantor::kFPVerificationID)
            outcome.matches.emplace_back(e.text, e.numbers.empty() ? -1 : e.numbers.back());
        if (e.id == vantor::kFPVerificationStatus) outcome.status = e.numbers.front();
    }
    return outcome;
}

void Identifier::Filter(const std::wstring& criteria) { EXPECT_EQ(sample::SetFilter(object.Get(), criteria), S_OK); }

}  // namespace test
