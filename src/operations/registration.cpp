// clsFPRegistration: enrolls one finger of one person and stores its template.
#include "VantorSDK.h"
#include "reader/capture_object.h"

namespace vantor {

namespace {

class Registration final : public CaptureObject<_clsFPRegistration> {
public:
    Registration() : CaptureObject(CLSID_clsFPRegistration, IID__clsFPRegistration, &DIID___clsFPRegistration) {}

    // Returns failures: the creation fails with the first step that fails.
    HRESULT Initialize() override {
        HRESULT hr = op_.Create(reader::CLSID_EnrollmentOperation, this);
        if (FAILED(hr)) return Error(hr, L"Creating the EnrollmentOperation");
        return S_OK;
    }

    STDMETHODIMP FPRegistration(BSTR* id, FingerNumber* finger) override {
        if (!id || !finger) return E_POINTER;
        return Error(E_NOTIMPL, L"FPRegistration");
    }

private:
    void OnDone(IDispatch*) override {}

    void RaiseStatus(long status) override { RaiseStatusEvent(2, status); }

    // CurentSample refers to the count itself: a sink that writes it sets the count.
    void RaiseImage() override {
        VARIANTARG argument = ByRef(&sampleCount_);
        Raise(1, &argument, 1);
    }

    void Finalize() override {
        op_.Stop();
        op_.Release();
    }

    short sampleCount_ = 0;
};

}  // namespace

HRESULT CreateRegistration(REFIID riid, void** object) { return CreateObject<Registration>(riid, object); }

}  // namespace vantor
