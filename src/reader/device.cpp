// clsFPDevice: reader presence, the library's version text and its support contact.
#include <wrl/client.h>

#include <string>

#include "VantorSDK.h"
#include "component/module.h"
#include "component/object.h"
#include "reader/reader_sdk.h"

namespace vantor {

namespace {

class Device final : public Coclass<_clsFPDevice> {
public:
    Device() : Coclass(CLSID_clsFPDevice, IID__clsFPDevice, nullptr) {}

    // Continues past failures: a reader SDK that cannot be reached counts as no reader.
    STDMETHODIMP DeviceExist(DeviceStatus* result) override {
        if (!result) return E_POINTER;
        Hold hold(this);
        short readers = 0;
        VARIANT count;
        if (SUCCEEDED(reader::CountReaders(&count)) && SUCCEEDED(VariantChangeType(&count, &count, 0, VT_I2)))
            readers = V_I2(&count);
        VariantClear(&count);
        *result = readers <= 0 ? d_None : readers == 1 ? d_Exist : d_Many;
        return S_OK;
    }

    // "Vantor SDK " and the major, minor and revision parts of the module's own file version.
    STDMETHODIMP SDKVersion(BSTR* result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        Hold hold(this);
        wchar_t path[MAX_PATH];
        HRESULT hr = module::FilePath(path);
        if (FAILED(hr)) return Error(hr, L"GetModuleFileName");
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(path, &ignored);
        if (size == 0) return Error(HRESULT_FROM_WIN32(GetLastError()), L"GetFileVersionInfoSize");
        std::wstring block(size / sizeof(wchar_t) + 1, L'\0');
        if (!GetFileVersionInfoW(path, 0, size, block.data()))
            return Error(HRESULT_FROM_WIN32(GetLastError()), L"GetFileVersionInfo");
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
            length < sizeof(VS_FIXEDFILEINFO))
            return Error(HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), L"VerQueryValue");
        std::wstring text = L"Vantor SDK " + std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                            std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                            std::to_wstring(LOWORD(fixed->dwFileVersionLS));
        *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *result ? S_OK : Error(E_OUTOFMEMORY, L"SysAllocString");
    }

    STDMETHODIMP SDKSupport(BSTR* result) override {
        if (!result) return E_POINTER;
        *result = SysAllocString(VANTOR_SUPPORT_ADDRESS);
        return *result ? S_OK : Error(E_OUTOFMEMORY, L"SysAllocString");
    }
};

}  // namespace

HRESULT CreateDevice(REFIID riid, void** object) { return CreateObject<Device>(riid, object); }

}  // namespace vantor
