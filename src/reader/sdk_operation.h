// The binding to the reader SDK's operation object (a capture object's OP; not the classes'
// operations of src/operations): made at the object's creation, its members called by DISPID after
// a look-up by name, and its events bound to the object's handlers for the object's whole life
// through a sink advised on the operation's default source interface.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <wrl/client.h>

namespace vantor::reader {

// What a capture class does with its operation's events. Each handler runs on the object's
// thread; the one result passed back to the reader SDK is that of OnSampleQuality.
class SdkOperationHandlers {
public:
    virtual void OnDone(IDispatch* result) = 0;
    virtual void OnDevDisconnected() = 0;
    virtual void OnError(long code) = 0;
    virtual void OnSampleReady(IDispatch* sample) = 0;
    virtual HRESULT OnSampleQuality(long quality) = 0;

protected:
    ~SdkOperationHandlers() = default;
};

class SdkOperationSink;

class SdkOperation {
public:
    SdkOperation() = default;
    SdkOperation(const SdkOperation&) = delete;
    SdkOperation& operator=(const SdkOperation&) = delete;
    ~SdkOperation() { Release(); }

    // Makes the operation of class `clsid` and binds `handlers` to its events.
    HRESULT Create(const CLSID& clsid, SdkOperationHandlers* handlers);

    // StartOperation with its optional argument left out.
    HRESULT Start();
    HRESULT Stop();
    HRESULT Configure(long first, long second);
    // A numeric setting property such as EnrollmentSetting or VerificationSetting.
    HRESULT SetSetting(const wchar_t* name, long value);

    // Ends the event binding and releases the operation; later events reach no handler.
    void Release();

private:
    HRESULT CallMember(const wchar_t* name, DISPID& id, VARIANTARG* argumentsLastFirst, UINT count);

    Microsoft::WRL::ComPtr<IDispatch> operation_;
    Microsoft::WRL::ComPtr<IConnectionPoint> point_;
    SdkOperationSink* sink_ = nullptr;
    DWORD cookie_ = 0;
    DISPID start_ = DISPID_UNKNOWN;
    DISPID stop_ = DISPID_UNKNOWN;
    DISPID configure_ = DISPID_UNKNOWN;
    DISPID setting_ = DISPID_UNKNOWN;  // each class has one setting
};

}  // namespace vantor::reader
