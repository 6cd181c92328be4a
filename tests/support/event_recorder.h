// An event sink for any of the library's event interfaces that records each event's DISPID and
// arguments in order, before its `onEvent` (which may act from inside the event: write an argument,
// release the object).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "support/event_sink.h"

namespace test {

struct Event {
    DISPID id;
    std::vector<long> numbers;  // I2 and I4 arguments, in order
    std::wstring text;          // the BSTR argument, if any
};

class EventRecorder final : public EventSink {
public:
    using EventSink::EventSink;

    std::vector<Event> events;

    size_t Count(DISPID id) const;
    // The numbers of every event with this DISPID, in order (first argument only).
    std::vector<long> Values(DISPID id) const;

    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* badArgument) override;
};

}  // namespace test
