// The connection point of an object's event interface, and the arguments events pass.
#pragma once
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

#include <vector>

namespace vantor {

// The DISPIDs of the library's events, one enumeration per event interface, as the type library
// publishes them (VantorSDK.idl).
enum RegistrationEvent : DISPID { kFPRegistrationImage = 1, kFPRegistrationStatus = 2 };
enum VerificationEvent : DISPID { kFPVerificationImage = 1, kFPVerificationStatus = 2, kFPVerificationID = 3 };
enum ImageEvent : DISPID { kFPImage = 1 };

// Embedded in its object: reference counting goes to the object. Sinks sit in an array and a
// cookie is the index + 1; a sink that unadvises leaves a hole that the next Advise fills.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer* owner, const IID& events) : owner_(owner), events_(events) {}
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    // Calls every connected sink in turn. The list is copied first, so that a sink may unadvise
    // (or advise another) while the event is raised; a sink's failure does not stop the others.
    void Raise(DISPID event, VARIANTARG* argumentsLastFirst, UINT count);

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

private:
    IConnectionPointContainer* owner_;
    IID events_;
    std::vector<Microsoft::WRL::ComPtr<IDispatch>> sinks_;
};

// Hands out the one connection point of an object (IConnectionPointContainer::EnumConnectionPoints).
HRESULT EnumerateOne(IConnectionPoint* point, IEnumConnectionPoints** points);

// A by-reference event argument pointing at `value`.
inline VARIANTARG ByRef(long* value) {
    VARIANTARG v;
    V_VT(&v) = VT_BYREF | VT_I4;
    V_I4REF(&v) = value;
    return v;
}
inline VARIANTARG ByRef(short* value) {
    VARIANTARG v;
    V_VT(&v) = VT_BYREF | VT_I2;
    V_I2REF(&v) = value;
    return v;
}
inline VARIANTARG ByRef(BSTR* value) {
    VARIANTARG v;
    V_VT(&v) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&v) = value;
    return v;
}

}  // namespace vantor
