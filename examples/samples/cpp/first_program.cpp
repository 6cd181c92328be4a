// A first program in C++, early bound through the SDK's header: enrolls one finger, identifies it,
// saves a picture of a touch, and prints every status on the way.
//   first_program "<connection string>" [picture file]
// e.g. first_program "Driver={SQLite3 ODBC Driver};Database=C:\VantorSamples\fingers.db" C:\VantorSamples\finger.bmp
// (the table Fingerprint_T made once before: examples/create_table.cpp or the DDL in the API
// reference). The connection string comes from the command line, so no password is written into
// the program; for a server database prefer its own login (Integrated Security, a password file).
// Exit code 0 when the finger is enrolled (now or before), identified, and the picture taken.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <cstdio>
#include <functional>
#include <string>

#include "VantorSDK.h"
#include "vantor_sample.h"

using Microsoft::WRL::ComPtr;

namespace {

// An event sink: IDispatch for one event interface, each event handed to a function with its
// DISPID and arguments. Connected through the object's connection point; disconnected at its end.
class Sink final : public IDispatch {
public:
    Sink(const IID& events, std::function<void(DISPID, DISPPARAMS*)> handler) : events_(events), handler_(handler) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() {
        if (point_) point_->Unadvise(cookie_);
    }
    HRESULT Connect(IUnknown* source) {
        ComPtr<IConnectionPointContainer> container;
        HRESULT hr = source->QueryInterface(IID_PPV_ARGS(&container));
        if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(events_, &point_);
        if (SUCCEEDED(hr)) hr = point_->Advise(this, &cookie_);
        if (FAILED(hr)) point_.Reset();
        return hr;
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        *object = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, events_)
                      ? static_cast<IDispatch*>(this)
                      : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the stack, as long as its owner
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        handler_(id, params);
        return S_OK;
    }

private:
    IID events_;
    std::function<void(DISPID, DISPPARAMS*)> handler_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

// A failed call's HRESULT and the description of its error information.
int Failed(const wchar_t* what, HRESULT hr) {
    BSTR description = nullptr;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetDescription(&description);
        info->Release();
    }
    fwprintf(stderr, L"%ls failed: 0x%08lX %ls\n", what, static_cast<unsigned long>(hr),
             description ? description : L"");
    SysFreeString(description);
    return 1;
}

const wchar_t* const kPerson = L"sample person";
const long kTimeoutMs = 60000;  // a person's time to touch the reader

int Run(const wchar_t* connectionString, const wchar_t* picturePath) {
    // The device: version and readers.
    ComPtr<_clsFPDevice> device;
    HRESULT hr = CoCreateInstance(CLSID_clsFPDevice, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&device));
    if (FAILED(hr)) return Failed(L"creating clsFPDevice (is the DLL of this bitness registered?)", hr);
    BSTR version = nullptr;
    if (FAILED(hr = device->SDKVersion(&version))) return Failed(L"SDKVersion", hr);
    wprintf(L"SDKVersion: %ls\n", version);
    SysFreeString(version);
    DeviceStatus readers = d_None;
    device->DeviceExist(&readers);
    wprintf(L"DeviceExist: %d\n", static_cast<int>(readers));

    // This thread's connection: every enrollment and identification object created on this
    // thread afterwards uses it.
    ComPtr<_clsFPDatabase> database;
    hr = CoCreateInstance(CLSID_clsFPDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&database));
    if (FAILED(hr)) return Failed(L"creating clsFPDatabase", hr);
    BSTR text = SysAllocString(connectionString);
    StatusConnection connected = sc_Fail;
    hr = database->ActiveConnection(&text, &connected);
    SysFreeString(text);
    if (FAILED(hr)) return Failed(L"ActiveConnection", hr);
    wprintf(L"ActiveConnection: %d\n", static_cast<int>(connected));
    if (connected != sc_Success) return 1;

    // Enroll one finger: the outcome comes as events while this thread pumps messages.
    ComPtr<_clsFPRegistration> enroller;
    hr = CoCreateInstance(CLSID_clsFPRegistration, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enroller));
    if (FAILED(hr)) return Failed(L"creating clsFPRegistration (the reader SDK, the table?)", hr);
    volatile int enrolled = 0;
    long registration = -1;
    Sink enrollEvents(DIID___clsFPRegistration, [&](DISPID event, DISPPARAMS* params) {
        if (event == DISPID_FPRegistrationImage)
            wprintf(L"FPRegistrationImage: %ld\n", sample_number_argument(params, 0));
        if (event == DISPID_FPRegistrationStatus) {
            registration = sample_number_argument(params, 0);
            wprintf(L"FPRegistrationStatus: %ls\n", sample_registration_status(registration));
            enrolled = 1;
        }
    });
    if (FAILED(hr = enrollEvents.Connect(enroller.Get()))) return Failed(L"connecting to clsFPRegistration", hr);
    BSTR id = SysAllocString(kPerson);
    FingerNumber finger = Fn_RightIndex;
    hr = enroller->FPRegistration(&id, &finger);
    if (SUCCEEDED(hr) && !enrolled && !sample_touch(kPerson, finger, 0))
        wprintf(L"touch the reader with the right index finger until it is done\n");
    sample_pump_until(&enrolled, kTimeoutMs);
    SysFreeString(id);
    if (registration != r_OK && registration != r_FpIdAlreadyExist) return 1;

    // Identify it. The object's candidates are the rows stored when it is created.
    ComPtr<_clsFPVerification> identifier;
    hr = CoCreateInstance(CLSID_clsFPVerification, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&identifier));
    if (FAILED(hr)) return Failed(L"creating clsFPVerification", hr);
    volatile int identified = 0;
    long verification = -1;
    Sink identifyEvents(DIID___clsFPVerification, [&](DISPID event, DISPPARAMS* params) {
        if (event == DISPID_FPVerificationImage) wprintf(L"FPVerificationImage\n");
        if (event == DISPID_FPVerificationID)
            wprintf(L"FPVerificationID: %ls, %ld\n", sample_text_argument(params, 0),
                    sample_number_argument(params, 1));
        if (event == DISPID_FPVerificationStatus) {
            verification = sample_number_argument(params, 0);
            wprintf(L"FPVerificationStatus: %ls\n", sample_verification_status(verification));
            identified = 1;
        }
    });
    if (FAILED(hr = identifyEvents.Connect(identifier.Get()))) return Failed(L"connecting to clsFPVerification", hr);
    hr = identifier->FPVerification();
    if (SUCCEEDED(hr) && !identified && !sample_touch(kPerson, Fn_RightIndex, 1))
        wprintf(L"touch the reader with the right index finger\n");
    sample_pump_until(&identified, kTimeoutMs);
    if (verification != v_OK) return 1;

    // One picture into a file (a BMP), 256 x 360 pixels of a 96 dpi display (15 twips a pixel).
    ComPtr<_clsFPImage> camera;
    hr = CoCreateInstance(CLSID_clsFPImage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&camera));
    if (FAILED(hr)) return Failed(L"creating clsFPImage", hr);
    volatile int taken = 0;
    long image = -1;
    Sink imageEvents(DIID___clsFPImage, [&](DISPID event, DISPPARAMS* params) {
        if (event == DISPID_FPImage) {
            image = sample_number_argument(params, 0);
            wprintf(L"FPImage: %ls\n", sample_image_status(image));
            taken = 1;
        }
    });
    if (FAILED(hr = imageEvents.Connect(camera.Get()))) return Failed(L"connecting to clsFPImage", hr);
    BSTR path = SysAllocString(picturePath);
    hr = camera->put_PictureSamplePath(path);
    SysFreeString(path);
    if (SUCCEEDED(hr)) hr = camera->put_PictureSampleWidth(256 * 15);
    if (SUCCEEDED(hr)) hr = camera->put_PictureSampleHeight(360 * 15);
    if (SUCCEEDED(hr)) hr = camera->GetFPImage();
    if (FAILED(hr)) return Failed(L"GetFPImage", hr);
    if (!taken && !sample_touch(kPerson, Fn_RightIndex, 1)) wprintf(L"touch the reader\n");
    sample_pump_until(&taken, kTimeoutMs);
    if (image != Fi_OK) return 1;
    wprintf(L"picture: %ls\n", picturePath);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        fwprintf(stderr, L"usage: first_program \"<connection string>\" [picture file]\n");
        return 2;
    }
    // Every object lives on this single-threaded apartment, which pumps messages while it waits.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    const int code = Run(argv[1], argc > 2 ? argv[2] : L"finger.bmp");
    CoUninitialize();
    return code;
}
