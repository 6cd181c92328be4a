// Driving the library as a client does: its classes, the thread's connection, enrollment and
// identification objects with their event recorders, and whole captures on the simulated reader.
#pragma once
#include <windows.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "VantorSDK.h"
#include "component/events.h"
#include "component/public_classes.h"
#include "support/event_recorder.h"
#include "support/reader_world.h"

namespace test {

// Every public class as a client meets it: created by ProgID or CLSID, answering its dual
// interface and, for a class with events, its event interface (null for one without). The tests
// that go over every class (creation, registration) take the library's own list.
using vantor::kPublicClasses;
using vantor::PublicClass;

// clsFPDatabase.ActiveConnection on this thread.
HRESULT Connect(const std::wstring& connectionString, StatusConnection* status = nullptr);

// One enrollment object with its sink.
struct Enroller {
    Microsoft::WRL::ComPtr<_clsFPRegistration> object;
    EventRecorder events{DIID___clsFPRegistration};
    HRESULT created = E_FAIL;

    Enroller();
    // FPRegistration and, when it started a capture, the touches: `samples` accepted touches of
    // (person, finger). The final status, or -1 when none arrived.
    long Enroll(const std::wstring& id, long finger, const std::wstring& person, int samples = 4);
    long Enroll(const std::wstring& id, long finger) { return Enroll(id, finger, id, 4); }
    std::vector<long> Statuses() const { return events.Values(vantor::kFPRegistrationStatus); }
};

struct Identifier {
    Microsoft::WRL::ComPtr<_clsFPVerification> object;
    EventRecorder events{DIID___clsFPVerification};

    Identifier();
    // FPVerification and one touch of (person, finger): the matches reported, then the status.
    struct Outcome {
        std::vector<std::pair<std::wstring, long>> matches;
        long status = -1;
    };
    Outcome Identify(const std::wstring& person, long finger);
    void Filter(const std::wstring& criteria);
};

}  // namespace test
