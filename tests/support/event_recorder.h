// An event sink for any of the library's event interfaces: it records each event's DISPID and
// arguments in order, and may act from inside an event (write an argument, release the object).
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <functional>
#include <string>
#include <vector>

namespace test {

struct Event {
    DISPID id;
    std::vector<long> numbers;  // I2 and I4 arguments, in order
    std::wstring text;          // the BSTR argument, if any
};

class EventRecorder final : public IDispatch {
public:
    explicit EventRecorder(const IID& events) : events_(events) {}
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;
    ~EventRecorder() { Disconnect(); }

    // Advises this sink on `source`'s connection point for its event interface.
    HRESULT Connect(IUnknown* source);
    void Disconnect();

    std::vector<Event> events;
    // Called inside each event with its DISPID and its by-reference arguments (last first).
    std::function<void(DISPID, DISPPARAMS*)> onEvent;

    size_t Count(DISPID id) const;
    // The numbers of every event with this DISPID, in order (first argument only).
    std::vector<long> Values(DISPID id) const;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override { return --references_; }  // lives on the test's stack
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

private:
    IID events_;
    ULONG references_ = 1;
    Microsoft::WRL::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

}  // namespace test
