// clsFPVerification: identifies a presented finger against every stored template.
#include "VantorSDK.h"
#include "reader/capture_object.h"

namespace vantor {

namespace {

class Verification final : public CaptureObject<_clsFPVerification> {
public:
    Verification() : CaptureObject(CLSID_clsFPVerification, IID__clsFPVerification, &DIID___clsFPVerification) {}

    STDMETHODIMP FPRefresh() override { return Error(E_NOTIMPL, L"FPRefresh"); }
    STDMETHODIMP FPVerificationFilter(BSTR* filter) override {
        if (!filter) return E_POINTER;
        return Error(E_NOTIMPL, L"FPVerificationFilter");
    }
    STDMETHODIMP FPVerification() override { return Error(E_NOTIMPL, L"FPVerification"); }
};

}  // namespace

HRESULT CreateVerification(REFIID riid, void** object) { return CreateObject<Verification>(riid, object); }

}  // namespace vantor
