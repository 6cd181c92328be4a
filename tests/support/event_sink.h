// A client's end of events for the tests and the benchmarks: the event sink and the message pump
// of the client helper that ships with the examples (examples/demo/client.h), with a test's wait.
#pragma once
#include <windows.h>

#include <functional>

#include "demo/client.h"

namespace test {

using sample::EventSink;
using sample::PumpPending;

// sample::PumpUntil with the wait that a test on the simulated reader allows itself by default.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000) {
    return sample::PumpUntil(done, timeoutMs);
}

}  // namespace test
