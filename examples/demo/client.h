// What every sample client of VantorSDK needs besides the library's own header: an owned BSTR, an
// event sink that hands each event to a function, a message pump, the thread's database
// connection, names for the enumerations and (samples/vantor_events.h, shared with the first
// programs) for the events' DISPIDs, and the simulated reader's control object.
//
// Events reach a client on the thread that created the object, and only while that thread pumps
// messages: every wait below is a message pump, never a plain Sleep or WaitForSingleObject.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <functional>
#include <string>

#include "../samples/vantor_events.h"
#include "VantorSDK.h"

namespace sample {

using Microsoft::WRL::ComPtr;

// Owns a BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }
    BSTR Get() const { return value_; }
    BSTR* Out() {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    std::wstring Text() const { return value_ ? std::wstring(value_, SysStringLen(value_)) : std::wstring(); }

private:
    BSTR value_ = nullptr;
};

// The i-th argument of an event as the event interface declares it (DISPPARAMS lists them last
// first). The library passes every argument by reference.
inline const VARIANTARG& Argument(const DISPPARAMS* params, UINT i) { return params->rgvarg[params->cArgs - 1 - i]; }

inline long NumberArgument(const DISPPARAMS* params, UINT i) {
    if (!params || i >= params->cArgs) return -1;
    const VARIANTARG& a = Argument(params, i);
    if (V_VT(&a) == (VT_BYREF | VT_I4)) return *V_I4REF(&a);
    if (V_VT(&a) == (VT_BYREF | VT_I2)) return *V_I2REF(&a);
    if (V_VT(&a) == VT_I4) return V_I4(&a);
    if (V_VT(&a) == VT_I2) return V_I2(&a);
    return -1;
}

inline std::wstring TextArgument(const DISPPARAMS* params, UINT i) {
    if (!params || i >= params->cArgs) return L"";
    const VARIANTARG& a = Argument(params, i);
    BSTR text = V_VT(&a) == (VT_BYREF | VT_BSTR) ? *V_BSTRREF(&a) : V_VT(&a) == VT_BSTR ? V_BSTR(&a) : nullptr;
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// A sink for one of the library's event interfaces (__clsFPRegistration, __clsFPVerification,
// __clsFPImage): each event is handed to `onEvent` with its DISPID and arguments. The sink lives
// as long as its owner (on the stack or as a member) and disconnects itself at its end.
class EventSink : public IDispatch {
public:
    using Handler = std::function<void(DISPID, DISPPARAMS*)>;
    explicit EventSink(const IID& events, Handler handler = nullptr) : onEvent(std::move(handler)), events_(events) {}
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;
    virtual ~EventSink() { Disconnect(); }

    // Called inside each event; it may be set or replaced between events.
    Handler onEvent;

    // Connects to the source's connection point for this event interface.
    HRESULT Connect(IUnknown* source) {
        ComPtr<IConnectionPointContainer> container;
        HRESULT hr = source->QueryInterface(IID_PPV_ARGS(&container));
        if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(events_, &point_);
        if (SUCCEEDED(hr)) hr = point_->Advise(this, &cookie_);
        if (FAILED(hr)) point_.Reset();
        return hr;
    }
    void Disconnect() {
        if (point_ && cookie_) point_->Unadvise(cookie_);
        point_.Reset();
        cookie_ = 0;
    }

    // The event interface is a dispinterface: the sink answers for it as IDispatch.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, events_)) {
            *object = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // owned by its holder, not by counting
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (onEvent) onEvent(id, params);
        return S_OK;
    }

private:
    IID events_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

// Delivers the messages already posted to this thread (and so the library's events), then returns.
inline void PumpPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Delivers this thread's messages one at a time until `done` holds or `timeoutMs` passes; true when
// done. It stops at the message after which `done` holds, leaving later events to the next wait.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
            if (done()) return true;
        }
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// The description in this thread's error information, or else the HRESULT in hexadecimal.
inline std::wstring ErrorText(HRESULT hr) {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        Bstr description;
        if (SUCCEEDED(info->GetDescription(description.Out())) && description.Get() && *description.Get())
            return description.Text();
    }
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return code;
}

// clsFPDatabase.ActiveConnection on this thread: every enrollment and identification object that
// this thread creates afterwards uses the connection. S_OK with sc_Success when it is open.
inline HRESULT OpenConnection(const std::wstring& connectionString, StatusConnection* status) {
    *status = sc_Fail;
    ComPtr<_clsFPDatabase> database;
    HRESULT hr = CoCreateInstance(CLSID_clsFPDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&database));
    if (FAILED(hr)) return hr;
    Bstr text(connectionString);
    BSTR argument = text.Get();
    return database->ActiveConnection(&argument, status);
}

inline HRESULT StartEnrollment(_clsFPRegistration* enroller, const std::wstring& id, long finger) {
    Bstr text(id);
    BSTR argument = text.Get();
    FingerNumber number = static_cast<FingerNumber>(finger);
    return enroller->FPRegistration(&argument, &number);
}

inline HRESULT SetFilter(_clsFPVerification* identifier, const std::wstring& criteria) {
    Bstr text(criteria);
    BSTR argument = text.Get();
    return identifier->FPVerificationFilter(&argument);
}

// The three picture settings of a capture object, the size in pixels of a 96 dpi display
// (15 twips a pixel).
template <class CaptureObject>
HRESULT SetPicture(CaptureObject* object, const std::wstring& path, short widthPixels, short heightPixels) {
    Bstr text(path);
    HRESULT hr = object->put_PictureSamplePath(text.Get());
    if (SUCCEEDED(hr)) hr = object->put_PictureSampleWidth(static_cast<short>(widthPixels * 15));
    if (SUCCEEDED(hr)) hr = object->put_PictureSampleHeight(static_cast<short>(heightPixels * 15));
    return hr;
}

inline const wchar_t* FingerName(long finger) {
    static const wchar_t* const names[] = {L"left little", L"left ring",   L"left middle", L"left index",
                                           L"left thumb",  L"right thumb", L"right index", L"right middle",
                                           L"right ring",  L"right little"};
    return finger >= 0 && finger <= 9 ? names[finger] : L"no finger";
}

inline const wchar_t* RegistrationStatusName(long status) {
    switch (status) {
    case r_OK:
        return L"r_OK";
    case r_RegFailed:
        return L"r_RegFailed";
    case r_WrongFingerNr:
        return L"r_WrongFingerNr";
    case r_FpIdAlreadyExist:
        return L"r_FpIdAlreadyExist";
    case r_NoDevice:
        return L"r_NoDevice";
    default:
        return L"(no status)";
    }
}

inline const wchar_t* VerificationStatusName(long status) {
    switch (status) {
    case v_NotFound:
        return L"v_NotFound";
    case v_OK:
        return L"v_OK";
    case v_MultiplelMatch:
        return L"v_MultiplelMatch";
    case v_VerFailed:
        return L"v_VerFailed";
    case v_NoDevice:
        return L"v_NoDevice";
    default:
        return L"(no status)";
    }
}

// The simulated reader's control object, ReaderSim.Control, reached by name. It exists only where
// the reader stand-in is installed; on a real reader Available() is false and a person touches the
// reader instead.
class SimulatedReader {
public:
    SimulatedReader() {
        CLSID clsid;
        if (SUCCEEDED(CLSIDFromProgID(L"ReaderSim.Control", &clsid)))
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&control_));
    }
    bool Available() const { return control_ != nullptr; }

    // One touch of `finger` of the person `person`: quality 0 is a sample the reader accepts;
    // seed 0 takes that finger's next impression.
    HRESULT Present(const std::wstring& person, long finger, long quality = 0, long seed = 0) {
        VARIANTARG arguments[4];  // last first
        V_VT(&arguments[3]) = VT_BSTR;
        V_BSTR(&arguments[3]) = SysAllocStringLen(person.data(), static_cast<UINT>(person.size()));
        V_VT(&arguments[2]) = VT_I4;
        V_I4(&arguments[2]) = finger;
        V_VT(&arguments[1]) = VT_I4;
        V_I4(&arguments[1]) = quality;
        V_VT(&arguments[0]) = VT_I4;
        V_I4(&arguments[0]) = seed;
        HRESULT hr = Invoke(L"Present", DISPATCH_METHOD, arguments, 4, nullptr);
        SysFreeString(V_BSTR(&arguments[3]));
        return hr;
    }
    HRESULT Reset() { return Invoke(L"Reset", DISPATCH_METHOD, nullptr, 0, nullptr); }
    // Spacing of the reader's events: 0 as fast as possible, a few hundred ms at a person's pace.
    HRESULT SetDelayMs(long ms) { return Put(L"DelayMs", ms); }
    HRESULT SetReaders(long count) { return Put(L"Readers", count); }
    // Accepted touches that one enrollment needs.
    long SamplesNeeded() { return Number(L"SamplesNeeded"); }
    long StartCount() { return Number(L"StartCount"); }

    // Any other member of the control object, by name, its arguments listed last first.
    HRESULT Invoke(const wchar_t* name, WORD flags, VARIANTARG* argumentsLastFirst, UINT count, VARIANT* result) {
        if (!control_) return E_POINTER;
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        HRESULT hr = control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) return hr;
        DISPID named = DISPID_PROPERTYPUT;
        const bool put = flags == DISPATCH_PROPERTYPUT;
        DISPPARAMS params{argumentsLastFirst, put ? &named : nullptr, count, put ? 1u : 0u};
        return control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
    }
    HRESULT Put(const wchar_t* name, long value) {
        VARIANTARG argument;
        V_VT(&argument) = VT_I4;
        V_I4(&argument) = value;
        return Invoke(name, DISPATCH_PROPERTYPUT, &argument, 1, nullptr);
    }
    // A number property; `*value` is -1 when it cannot be read.
    HRESULT Get(const wchar_t* name, long* value) {
        *value = -1;
        VARIANT result;
        VariantInit(&result);
        HRESULT hr = Invoke(name, DISPATCH_PROPERTYGET, nullptr, 0, &result);
        if (SUCCEEDED(hr)) hr = VariantChangeType(&result, &result, 0, VT_I4);
        if (SUCCEEDED(hr)) *value = V_I4(&result);
        VariantClear(&result);
        return hr;
    }

private:
    long Number(const wchar_t* name) {
        long value;
        Get(name, &value);
        return value;
    }

    ComPtr<IDispatch> control_;
};

// A host path (/...) as Wine shows it on its Z: drive; any other path unchanged. The ODBC driver
// runs on the host and takes host paths; files that the library writes take Windows paths.
inline std::wstring WindowsPath(std::wstring path) {
    if (path.empty() || path[0] != L'/') return path;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return L"Z:" + path;
}

}  // namespace sample
