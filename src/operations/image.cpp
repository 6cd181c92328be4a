// clsFPImage: captures one fingerprint and writes its picture to the client's file.
#include "VantorSDK.h"
#include "reader/capture_object.h"

namespace vantor {

namespace {

class Image final : public CaptureObject<_clsFPImage> {
public:
    Image() : CaptureObject(CLSID_clsFPImage, IID__clsFPImage, &DIID___clsFPImage) {}

    // Returns failures: the creation fails when the operation cannot be made or configured.
    HRESULT Initialize() override {
        HRESULT hr = op_.Create(reader::CLSID_ImageOperation, this);
        if (FAILED(hr)) return FailStep(hr, L"Creating the ImageOperation");
        if (FAILED(hr = op_.Configure(1, 0))) return FailStep(hr, L"ConfigureOperation");
        return S_OK;
    }

    // Returns failures. With no reader the outcome is raised at once; otherwise it arrives later
    // through the operation's events.
    STDMETHODIMP GetFPImage() override {
        Hold hold(this);
        long readers = 0;
        HRESULT hr = ReaderCount(&readers);
        if (FAILED(hr)) return FailStep(hr, L"Reading ReaderCount");
        if (readers == 0) {
            RaiseStatus(Fi_NoDevice);
            return S_OK;
        }
        if (FAILED(hr = op_.Start())) return FailStep(hr, L"StartOperation");
        return S_OK;
    }

private:
    // The capture is done: its sample's picture is written, then FPImage with Fi_OK.
    void OnDone(IDispatch* sample) override { SaveAndRaiseImage(sample); }

    // The image operation delivers its sample with Done only.
    void OnSampleReady(IDispatch*) override {}

    void RaiseStatus(long status) override { RaiseStatusEvent(kFPImage, status); }
    void RaiseImage() override { RaiseStatus(Fi_OK); }

    void Finalize() override {
        op_.Stop();
        op_.Release();
    }
};

}  // namespace

HRESULT CreateImage(REFIID riid, void** object) { return CreateObject<Image>(riid, object); }

}  // namespace vantor
