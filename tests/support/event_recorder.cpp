/*
 * Turns each incoming event into a plain record of its DISPID, integers and text, and appends it
 * to a list before the base sink handles the event. The queries only walk that list, so they can
 * be asked again at any time and change nothing.
 */
#include "support/event_recorder.h"

namespace test {

size_t EventRecorder::Count(DISPID id) const {
    size_t n = 0;
    for (const Event& e : events) n += e.id == id;
    return n;
}

std::vector<long> EventRecorder::Values(DISPID id) const {
    std::vector<long> values;
    for (const Event& e : events)
        if (e.id == id && !e.numbers.empty()) values.push_back(e.numbers.front());
    return values;
}

STDMETHODIMP EventRecorder::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* badArgument) {
    Event event{id, {}, {}};
    // COM stores arguments last to first, so counting down restores the declared order. The index
    // is tested before it is decremented, so null params or no arguments skip the loop.
    for (UINT i = params ? params->cArgs : 0; i-- > 0;) {  // first argument first
        const VARIANTARG& a = params->rgvarg[i];
        if (V_VT(&a) == (VT_BYREF | VT_I4))
            event.numbers.push_back(*V_I4REF(&a));
        else if (V_VT(&a) == (VT_BYREF | VT_I2))
            event.numbers.push_back(*V_I2REF(&a));
        else if (V_VT(&a) == (VT_BYREF | VT_BSTR) && *V_BSTRREF(&a))
            event.text.assign(*V_BSTRREF(&a), SysStringLen(*V_BSTRREF(&a)));
        else
            event.numbers.push_back(-999999);  // not passed by reference as the interface says
    }
    events.push_back(event);
    return EventSink::Invoke(id, iid, locale, flags, params, result, exception, badArgument);
}

}  // namespace test
