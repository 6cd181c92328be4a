// clsFPRegistration: enrolls one finger of one person and stores its template.
#include "VantorSDK.h"
#include "reader/capture_object.h"

namespace vantor {

namespace {

class Registration final : public CaptureObject<_clsFPRegistration> {
public:
    Registration() : CaptureObject(CLSID_clsFPRegistration, IID__clsFPRegistration, &DIID___clsFPRegistration) {}

    STDMETHODIMP FPRegistration(BSTR* id, FingerNumber* finger) override {
        if (!id || !finger) return E_POINTER;
        return Error(E_NOTIMPL, L"FPRegistration");
    }
};

}  // namespace

HRESULT CreateRegistration(REFIID riid, void** object) { return CreateObject<Registration>(riid, object); }

}  // namespace vantor
