// clsFPVerification: identifies a presented finger against every stored template.
#include "VantorSDK.h"
#include "reader/capture_object.h"

namespace vantor {

namespace {

class Verification final : public CaptureObject<_clsFPVerification> {
public:
    Verification() : CaptureObject(CLSID_clsFPVerification, IID__clsFPVerification, &DIID___clsFPVerification) {}

    // Continues past failures: the object is created whatever fails here.
    HRESULT Initialize() override {
        if (SUCCEEDED(op_.Create(reader::CLSID_VerificationOperation, this))) {
            op_.Configure(1, 0);
            op_.SetSetting(L"VerificationSetting", 2);
        }
        return S_OK;
    }

    STDMETHODIMP FPRefresh() override { return Error(E_NOTIMPL, L"FPRefresh"); }
    STDMETHODIMP FPVerificationFilter(BSTR* filter) override {
        if (!filter) return E_POINTER;
        return Error(E_NOTIMPL, L"FPVerificationFilter");
    }

    // Continues past failures: a reader count that cannot be read counts as no reader.
    STDMETHODIMP FPVerification() override {
        Hold hold(this);
        long readers = 0;
        ReaderCount(&readers);
        if (readers == 0) {
            RaiseStatus(v_NoDevice);
            return S_OK;
        }
        op_.Start();
        return S_OK;
    }

private:
    void OnDone(IDispatch*) override {}

    void RaiseStatus(long status) override { RaiseStatusEvent(2, status); }
    void RaiseImage() override { Raise(1); }

    void Finalize() override {
        op_.Stop();
        op_.Release();
    }
};

}  // namespace

HRESULT CreateVerification(REFIID riid, void** object) { return CreateObject<Verification>(riid, object); }

}  // namespace vantor
