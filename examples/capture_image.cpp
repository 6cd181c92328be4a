// Captures one fingerprint picture with clsFPImage into a file and waits for FPImage.
//   scripts/wine example_capture_image.exe [picture.bmp]
// On the simulated reader a finger is presented through its control object; on a real reader the
// user touches it. The thread is a single-threaded apartment that pumps messages, which is how the
// component's events reach it.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>

#include "VantorSDK.h"

namespace {

// Receives __clsFPImage events: FPImage(Status) has DISPID 1, its argument by reference.
class ImageEvents final : public IDispatch {
public:
    long status = -1;
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID___clsFPImage) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id == 1 && params->cArgs == 1) status = *V_I4REF(&params->rgvarg[0]);
        return S_OK;
    }
};

// The simulated reader only: one touch of a finger.
void PresentSimulatedFinger() {
    CLSID clsid;
    IDispatch* control = nullptr;
    if (FAILED(CLSIDFromProgID(L"ReaderSim.Control", &clsid)) ||
        FAILED(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&control))))
        return;
    LPOLESTR name[] = {const_cast<LPOLESTR>(L"Present")};
    DISPID id = 0;
    if (SUCCEEDED(control->GetIDsOfNames(IID_NULL, name, 1, LOCALE_USER_DEFAULT, &id))) {
        VARIANTARG arguments[2];
        V_VT(&arguments[1]) = VT_BSTR;
        V_BSTR(&arguments[1]) = SysAllocString(L"example person");
        V_VT(&arguments[0]) = VT_I4;
        V_I4(&arguments[0]) = Fn_RightIndex;
        DISPPARAMS params{arguments, nullptr, 2, 0};
        control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        SysFreeString(V_BSTR(&arguments[1]));
    }
    control->Release();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* path = argc > 1 ? argv[1] : L"fingerprint.bmp";
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    _clsFPImage* image = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_clsFPImage, nullptr, CLSCTX_INPROC_SERVER, IID__clsFPImage,
                                  reinterpret_cast<void**>(&image));
    if (FAILED(hr)) {
        fwprintf(stderr, L"clsFPImage cannot be created (0x%08lX)\n", static_cast<unsigned long>(hr));
        CoUninitialize();
        return 1;
    }
    ImageEvents events;
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    image->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    container->FindConnectionPoint(DIID___clsFPImage, &point);
    point->Advise(&events, &cookie);

    BSTR file = SysAllocString(path);
    image->put_PictureSamplePath(file);
    image->put_PictureSampleWidth(256 * 15);  // twips: 256 x 360 pixels on a 96 dpi display
    image->put_PictureSampleHeight(360 * 15);
    SysFreeString(file);

    hr = image->GetFPImage();
    if (SUCCEEDED(hr) && events.status == -1) PresentSimulatedFinger();
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (SUCCEEDED(hr) && events.status == -1 && GetTickCount64() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    int result = 1;
    if (FAILED(hr))
        fwprintf(stderr, L"GetFPImage failed (0x%08lX)\n", static_cast<unsigned long>(hr));
    else if (events.status == Fi_OK)
        result = (wprintf(L"picture written to %ls\n", path), 0);
    else if (events.status == Fi_NoDevice)
        fwprintf(stderr, L"no reader attached\n");
    else
        fwprintf(stderr, L"capture failed (status %ld)\n", events.status);

    point->Unadvise(cookie);
    point->Release();
    container->Release();
    image->Release();
    CoUninitialize();
    return result;
}
