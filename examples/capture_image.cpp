// Captures one fingerprint picture with clsFPImage into a file and waits for FPImage.
//   scripts/wine example_capture_image.exe [picture.bmp]
// On the simulated reader a finger is presented through its control object; on a real reader the
// user touches it. The thread is a single-threaded apartment that pumps messages, which is how the
// component's events reach it.
#include "demo/client.h"

int wmain(int argc, wchar_t** argv) {
    const std::wstring path = sample::WindowsPath(argc > 1 ? argv[1] : L"fingerprint.bmp");
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int result = 1;
    {
        sample::ComPtr<_clsFPImage> image;
        HRESULT hr = CoCreateInstance(CLSID_clsFPImage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&image));
        if (FAILED(hr)) {
            fwprintf(stderr, L"clsFPImage cannot be created: %ls\n", sample::ErrorText(hr).c_str());
            CoUninitialize();
            return 1;
        }
        long status = -1;
        sample::EventSink sink(DIID___clsFPImage, [&](DISPID event, DISPPARAMS* params) {
            if (event == DISPID_FPImage) status = sample::NumberArgument(params, 0);
        });
        sink.Connect(image.Get());
        sample::SetPicture(image.Get(), path, 256, 360);

        sample::SimulatedReader reader;
        hr = image->GetFPImage();
        if (SUCCEEDED(hr) && status == -1) {  // started: the outcome comes with the touch
            if (reader.Available())
                reader.Present(L"example person", Fn_RightIndex);
            else
                wprintf(L"touch the reader\n");
            sample::PumpUntil([&] { return status != -1; }, reader.Available() ? 10000 : 60000);
        }
        if (FAILED(hr))
            fwprintf(stderr, L"GetFPImage failed: %ls\n", sample::ErrorText(hr).c_str());
        else if (status == Fi_OK)
            result = (wprintf(L"picture written to %ls\n", path.c_str()), 0);
        else if (status == Fi_NoDevice)
            fwprintf(stderr, L"no reader attached\n");
        else
            fwprintf(stderr, L"capture failed (status %ld)\n", status);
    }
    CoUninitialize();
    return result;
}
