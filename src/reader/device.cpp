// clsFPDevice: reader presence, the library's version text and its support contact.
#include <wrl/client.h>

#include <cwchar>
#include <memory>
#include <new>

#include "VantorSDK.h"
#include "component/module.h"
#include "component/object.h"
#include "component/owners.h"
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
        HandledFailures handled;
        short readers = 0;
        Variant count;
        if (SUCCEEDED(reader::CountReaders(count.Out())) && SUCCEEDED(VariantChangeType(&count, &count, 0, VT_I2)))
            readers = V_I2(&count);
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
        if (FAILED(hr)) return Fail(hr, L"GetModuleFileName");
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(path, &ignored);
        if (size == 0) return Fail(HRESULT_FROM_WIN32(GetLastError()), L"GetFileVersionInfoSize");
        // The nothrow form turns a failed allocation into an HRESULT instead of an exception
        // leaving a COM method.
        std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
        if (!block) return Fail(E_OUTOFMEMORY, L"Reading the version resource");
        if (!GetFileVersionInfoW(path, 0, size, block.get()))
            return Fail(HRESULT_FROM_WIN32(GetLastError()), L"GetFileVersionInfo");
        // Will point into `block`, so it is not freed separately and is valid only while `block`
        // lives.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
            length < sizeof(VS_FIXEDFILEINFO))
            return Fail(HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), L"VerQueryValue");
        wchar_t text[64];
        swprintf(text, 64, L"Vantor SDK %u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                 LOWORD(fixed->dwFileVersionLS));
        *result = SysAllocString(text);
        return *result ? S_OK : Fail(E_OUTOFMEMORY, L"SysAllocString");
    }

    // The caller receives a newly allocated string and must free it with SysFreeString.
    STDMETHODIMP SDKSupport(BSTR* result) override {
        if (!result) return E_POINTER;
        Hold hold(this);
        *result = SysAllocString(VANTOR_SUPPORT_ADDRESS);
        return *result ? S_OK : Fail(E_OUTOFMEMORY, L"SysAllocString");
    }
};

}  // namespace

HRESULT CreateDevice(REFIID riid, void** object) { return CreateObject<Device>(riid, object); }

}  // namespace vantor
