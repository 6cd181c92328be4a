// clsFPImage: captures one fingerprint and writes its picture to the client's file.
#include "VantorSDK.h"
#include "reader/capture_object.h"

namespace vantor {

namespace {

class Image final : public CaptureObject<_clsFPImage> {
public:
    Image() : CaptureObject(CLSID_clsFPImage, IID__clsFPImage, &DIID___clsFPImage) {}

    STDMETHODIMP GetFPImage() override { return Error(E_NOTIMPL, L"GetFPImage"); }
};

}  // namespace

HRESULT CreateImage(REFIID riid, void** object) { return CreateObject<Image>(riid, object); }

}  // namespace vantor
