// The smallest client of VantorSDK: creates clsFPDevice by its ProgID and prints the library's
// version, its support address and whether a reader is attached.
//   scripts/wine example_device_info.exe
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>

#include "VantorSDK.h"

int wmain() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    // Stays 1 unless the object is created and all three queries succeed.
    int status = 1;
    CLSID clsid;
    _clsFPDevice* device = nullptr;
    // The lookup reads the registration, so an unregistered library fails here and ends in the
    // message at the bottom.
    HRESULT hr = CLSIDFromProgID(L"VantorSDK.clsFPDevice", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__clsFPDevice,
                              reinterpret_cast<void**>(&device));
    if (SUCCEEDED(hr)) {
        BSTR version = nullptr, support = nullptr;
        DeviceStatus readers = d_None;
        // The queries stop at the first failure, and strings not yet fetched stay null.
        if (SUCCEEDED(device->SDKVersion(&version)) && SUCCEEDED(device->SDKSupport(&support)) &&
            SUCCEEDED(device->DeviceExist(&readers))) {
            const wchar_t* names[] = {L"no reader", L"one reader", L"several readers"};
            // The device status serves as the index: 0 is no reader, 1 is one, 2 is several.
            wprintf(L"%ls\nsupport: %ls\n%ls attached\n", version, support, names[readers]);
            status = 0;
        }
        // SysFreeString accepts null, so this cleanup also fits a query that failed. The device is
        // released before CoUninitialize.
        SysFreeString(version);
        SysFreeString(support);
        device->Release();
    } else {
        fwprintf(stderr, L"VantorSDK.clsFPDevice cannot be created (0x%08lX): is VantorSDK.dll registered?\n",
                 static_cast<unsigned long>(hr));
    }
    CoUninitialize();
    return status;
}
