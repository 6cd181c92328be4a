/* A C client built from the SDK archive alone (its header and GUID file): it creates
 * clsFPDevice by ProgID, calls it through its vtable and prints what it answers.
 *   sdk_client.exe          exit code 0 when every call succeeded */
#include <stdio.h>
#include <windows.h>

#include "VantorSDK.h"

static int print_text(const char* what, HRESULT hr, BSTR text) {
    if (FAILED(hr)) {
        printf("%s failed: 0x%08lX\n", what, (unsigned long)hr);
        return 1;
    }
    printf("%s: %ls\n", what, text ? text : L"");
    SysFreeString(text);
    return 0;
}

int main(void) {
    CLSID clsid;
    _clsFPDevice* device = NULL;
    BSTR text = NULL;
    DeviceStatus readers = d_None;
    int failed = 0;
    HRESULT hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return 3;
    hr = CLSIDFromProgID(L"VantorSDK.clsFPDevice", &clsid);
    if (SUCCEEDED(hr) && !IsEqualCLSID(&clsid, &CLSID_clsFPDevice)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID__clsFPDevice, (void**)&device);
    if (FAILED(hr)) {
        printf("clsFPDevice cannot be created: 0x%08lX\n", (unsigned long)hr);
        CoUninitialize();
        return 1;
    }
    hr = device->lpVtbl->SDKVersion(device, &text);
    failed |= print_text("SDKVersion", hr, text);
    text = NULL;
    hr = device->lpVtbl->SDKSupport(device, &text);
    failed |= print_text("SDKSupport", hr, text);
    hr = device->lpVtbl->DeviceExist(device, &readers);
    if (FAILED(hr)) failed = 1;
    printf("DeviceExist: %d\n", (int)readers);
    device->lpVtbl->Release(device);
    CoUninitialize();
    return failed;
}
