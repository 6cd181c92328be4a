// The simulated reader world for the tests: the client helper's control object
// (sample::SimulatedReader, examples/demo/client.h) with the members only tests use, every call
// expected to succeed. Its events are delivered by the message pump of support/event_sink.h.
#pragma once
#include <windows.h>

#include <string>

#include "demo/client.h"
#include "support/event_sink.h"

namespace test {

class ReaderWorld {
public:
    // The world as it is; check Available().
    bool Available() const { return reader_.Available(); }

    void Reset();
    void SetReaders(long count);
    void Present(const std::wstring& person, long finger, long quality = 0, long seed = 0);
    void InjectError(long code);
    void Unplug();
    void Plug();
    void SetSamplesNeeded(long count);
    long StartCount() { return Number(L"StartCount"); }
    long StopCount() { return Number(L"StopCount"); }
    long QueuedTouches() { return Number(L"QueuedTouches"); }
    // The settings the operations of one kind were given since the last Reset (0 enrollment,
    // 1 verification, 2 image): "ConfigureOperation(1,0);VerificationSetting=2".
    std::wstring Settings(long kind);

private:
    long Number(const wchar_t* name);

    sample::SimulatedReader reader_;
};

}  // namespace test
