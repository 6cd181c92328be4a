/*
 * Receives COM events on the calling thread. The sink ties itself to a source's connection point
 * and keeps the point and the cookie until Disconnect, while the pump functions dispatch the
 * thread's messages.
 */
#include "support/event_sink.h"

#include "component/query_interface.h"

namespace test {

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
            // Tested after each message, so messages behind the one that met the condition stay
            // queued.
            if (done()) return true;
        }
        if (done()) return true;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // MWMO_INPUTAVAILABLE also wakes for input already seen but still queued. The check above
        // keeps the difference positive.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void PumpPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

HRESULT EventSink::Connect(IUnknown* source) {
    Microsoft::WRL::ComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_PPV_ARGS(&container));
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(events_, &point_);
    if (SUCCEEDED(hr)) hr = point_->Advise(this, &cookie_);
    // With the point dropped, a later Disconnect has nothing to unadvise.
    if (FAILED(hr)) point_.Reset();
    return hr;
}

void EventSink::Disconnect() {
    if (point_ && cookie_) point_->Unadvise(cookie_);
    point_.Reset();
    cookie_ = 0;
}

// The event interface is a dispinterface: the sink answers for it as IDispatch.
STDMETHODIMP EventSink::QueryInterface(REFIID riid, void** object) {
    return vantor::QueryInterfaces<IDispatch>(this, IsEqualIID(riid, events_) ? IID_IDispatch : riid, object);
}

}  // namespace test
