// A client's end of events: a sink for any event interface that hands each event to a callback,
// and the message pump that delivers the events posted to a thread. Plain COM (no test framework),
// so that the tests' event recorder and the benchmarks share it.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <functional>

namespace test {

// Delivers this thread's posted messages, one at a time, until `done` holds or `timeoutMs` passes;
// true if done.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);

// Delivers every message already posted to this thread, then returns.
void PumpPending();

// Lives on its user's stack: the references it counts keep nothing alive.
class EventSink : public IDispatch {
public:
    explicit EventSink(const IID& events) : events_(events) {}
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;
    virtual ~EventSink() { Disconnect(); }

    // Advises this sink on `source`'s connection point for its event interface.
    HRESULT Connect(IUnknown* source);
    void Disconnect();

    // Called inside each event with its DISPID and its arguments (last first).
    std::function<void(DISPID, DISPPARAMS*)> onEvent;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override { return --references_; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        Heard(id, params);
        if (onEvent) onEvent(id, params);
        return S_OK;
    }

protected:
    // What a sink made from this one does with every event, before `onEvent`.
    virtual void Heard(DISPID, DISPPARAMS*) {}

private:
    IID events_;
    ULONG references_ = 1;
    Microsoft::WRL::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

}  // namespace test
