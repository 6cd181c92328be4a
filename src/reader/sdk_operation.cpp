#include "reader/sdk_operation.h"

#include <olectl.h>

#include <cwchar>
#include <new>
#include <utility>

#include "component/errors.h"
#include "component/owners.h"
#include "component/module.h"
#include "component/query_interface.h"
#include "reader/reader_sdk.h"

using Microsoft::WRL::ComPtr;

namespace vantor::reader {

// Receives the operation's events and hands them to the handlers by DISPID. The operation holds
// the sink; the sink holds only a plain pointer back, cleared when the binding ends.
class SdkOperationSink final : public IDispatch {
public:
    SdkOperationSink(const IID& events, SdkOperationHandlers* handlers) : events_(events), handlers_(handlers) {
        module::AddLock();
    }
    void Detach() { handlers_ = nullptr; }

    // The operation's event interface is an IDispatch that this sink serves.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return QueryInterfaces<IDispatch>(this, IsEqualIID(riid, events_) ? IID_IDispatch : riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }

    // A handler's failure is the SDK's to see (SampleQuality) or nobody's: it leaves no error text
    // on the thread, and no exception reaches the SDK.
    STDMETHODIMP Invoke(DISPID event, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (!handlers_) return S_OK;
        ComPtr<SdkOperationSink> hold(this);  // a handler may end the binding
        HRESULT hr;
        try {
            hr = Handle(event, params);
        } catch (const std::bad_alloc&) {
            hr = event == kSampleQuality ? E_OUTOFMEMORY : S_OK;
        } catch (...) {
            hr = event == kSampleQuality ? E_UNEXPECTED : S_OK;
        }
        ClearError();
        return hr;
    }

private:
    ~SdkOperationSink() { module::ReleaseLock(); }

    HRESULT Handle(DISPID event, DISPPARAMS* params) {
        switch (event) {
        case kDone:
            handlers_->OnDone(ObjectArgument(params).Get());
            return S_OK;
        case kDevDisconnected:
            handlers_->OnDevDisconnected();
            return S_OK;
        case kError:
            handlers_->OnError(NumberArgument(params));
            return S_OK;
        case kSampleReady:
            handlers_->OnSampleReady(ObjectArgument(params).Get());
            return S_OK;
        case kSampleQuality:
            return handlers_->OnSampleQuality(NumberArgument(params));
        default:  // DevConnected and anything else: no action
            return S_OK;
        }
    }

    // The first argument, by value or by reference, as an object (null when it is none).
    static ComPtr<IDispatch> ObjectArgument(DISPPARAMS* params) {
        ComPtr<IDispatch> object;
        if (!params || params->cArgs < 1) return object;
        Variant copy;
        if (SUCCEEDED(VariantChangeType(&copy, &params->rgvarg[params->cArgs - 1], 0, VT_DISPATCH)) &&
            V_DISPATCH(&copy))
            object = V_DISPATCH(&copy);
        return object;
    }

    static long NumberArgument(DISPPARAMS* params) {
        if (!params || params->cArgs < 1) return 0;
        Variant copy;
        return SUCCEEDED(VariantChangeType(&copy, &params->rgvarg[params->cArgs - 1], 0, VT_I4)) ? V_I4(&copy) : 0;
    }

    ULONG references_ = 1;
    IID events_;
    SdkOperationHandlers* handlers_;
};

namespace {

// The IID of the [default, source] interface that `coclass` implements.
HRESULT CoclassDefaultSource(ITypeInfo* coclass, IID* events) {
    TYPEATTR* attr = nullptr;
    HRESULT hr = coclass->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    WORD implemented = attr->cImplTypes;
    coclass->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < implemented; ++i) {
        INT flags = 0;
        HREFTYPE href = 0;
        ComPtr<ITypeInfo> source;
        if (FAILED(coclass->GetImplTypeFlags(i, &flags)) ||
            (flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        if (FAILED(hr = coclass->GetRefTypeOfImplType(i, &href))) return hr;
        if (FAILED(hr = coclass->GetRefTypeInfo(href, &source))) return hr;
        if (FAILED(hr = source->GetTypeAttr(&attr))) return hr;
        *events = attr->guid;
        source->ReleaseTypeAttr(attr);
        return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
}

// A registry key's default value as text; false when it has none.
bool DefaultValue(HKEY key, const wchar_t* subkey, wchar_t (&text)[64]) {
    DWORD size = sizeof(text) - sizeof(wchar_t);
    text[0] = L'\0';
    if (RegGetValueW(key, subkey, nullptr, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return false;
    text[63] = L'\0';
    return true;
}

// "major.minor" in hexadecimal, as the registry writes type library versions (a class's Version
// key, a library's version subkeys).
bool ParseVersion(const wchar_t* text, WORD* major, WORD* minor) {
    wchar_t* end = nullptr;
    unsigned long high = wcstoul(text, &end, 16);
    if (end == text || *end != L'.') return false;
    const wchar_t* rest = end + 1;
    unsigned long low = wcstoul(rest, &end, 16);
    if (end == rest || *end != L'\0' || high > 0xFFFF || low > 0xFFFF) return false;
    *major = static_cast<WORD>(high);
    *minor = static_cast<WORD>(low);
    return true;
}

// The highest version registered under HKCR\TypeLib\{libid}.
bool HighestRegisteredVersion(const wchar_t* libid, WORD* major, WORD* minor) {
    wchar_t path[80];
    swprintf(path, 80, L"TypeLib\\%ls", libid);
    HKEY versions = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &versions) != ERROR_SUCCESS) return false;
    bool found = false;
    wchar_t name[64];
    for (DWORD i = 0;; ++i) {
        DWORD length = 64;
        if (RegEnumKeyExW(versions, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        WORD high = 0, low = 0;
        if (ParseVersion(name, &high, &low) && (!found || (DWORD{high} << 16 | low) > (DWORD{*major} << 16 | *minor))) {
            *major = high;
            *minor = low;
            found = true;
        }
    }
    RegCloseKey(versions);
    return found;
}

// The coclass of `clsid` in the type library registered for it: HKCR\CLSID\{clsid}\TypeLib names
// the library, the class's Version key its version (else the highest one registered).
HRESULT RegisteredCoclass(const CLSID& clsid, ComPtr<ITypeInfo>* coclass) {
    wchar_t classKey[64];
    if (!StringFromGUID2(clsid, classKey, 40)) return E_UNEXPECTED;
    wchar_t path[80];
    swprintf(path, 80, L"CLSID\\%ls", classKey);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return REGDB_E_KEYMISSING;
    wchar_t libid[64], version[64];
    const bool named = DefaultValue(key, L"TypeLib", libid);
    const bool versioned = named && DefaultValue(key, L"Version", version);
    RegCloseKey(key);
    if (!named) return REGDB_E_KEYMISSING;
    GUID library;
    HRESULT hr = CLSIDFromString(libid, &library);
    if (FAILED(hr)) return hr;
    WORD major = 0, minor = 0;
    if (!(versioned && ParseVersion(version, &major, &minor)) && !HighestRegisteredVersion(libid, &major, &minor))
        return TYPE_E_LIBNOTREGISTERED;
    ComPtr<ITypeLib> typeLibrary;
    if (FAILED(hr = LoadRegTypeLib(library, major, minor, LOCALE_NEUTRAL, &typeLibrary))) return hr;
    return typeLibrary->GetTypeInfoOfGuid(clsid, coclass->ReleaseAndGetAddressOf());
}

// The one connection point of `operation` whose interface is not IPropertyNotifySink.
HRESULT EnumeratedEventPoint(IDispatch* operation, IID* events, ComPtr<IConnectionPoint>* found) {
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = operation->QueryInterface(IID_PPV_ARGS(&container));
    if (FAILED(hr)) return hr;
    ComPtr<IEnumConnectionPoints> points;
    if (FAILED(hr = container->EnumConnectionPoints(&points))) return hr;
    if (!points) return E_POINTER;
    ComPtr<IConnectionPoint> point, chosen;
    IID chosenIid = GUID_NULL;
    ULONG fetched = 0;
    while (points->Next(1, point.ReleaseAndGetAddressOf(), &fetched) == S_OK && fetched == 1 && point) {
        IID iid;
        if (FAILED(point->GetConnectionInterface(&iid)) || IsEqualIID(iid, IID_IPropertyNotifySink)) continue;
        if (chosen) return CONNECT_E_NOCONNECTION;  // two candidates: which one carries the events is not known
        chosen = point;
        chosenIid = iid;
    }
    if (!chosen) return CONNECT_E_NOCONNECTION;
    *events = chosenIid;
    *found = std::move(chosen);
    return S_OK;
}

// The default source interface of `operation`, of class `clsid`, found the way COM clients find
// it; the first way that answers gives it. When it was found by enumerating the connection
// points, `point` receives the point as well.
HRESULT DefaultSource(IDispatch* operation, const CLSID& clsid, IID* events, ComPtr<IConnectionPoint>* point) {
    ComPtr<IProvideClassInfo2> provider2;
    if (SUCCEEDED(operation->QueryInterface(IID_PPV_ARGS(&provider2))) &&
        SUCCEEDED(provider2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, events)) && !IsEqualIID(*events, GUID_NULL))
        return S_OK;
    ComPtr<IProvideClassInfo> provider;
    ComPtr<ITypeInfo> coclass;
    if (SUCCEEDED(operation->QueryInterface(IID_PPV_ARGS(&provider))) && SUCCEEDED(provider->GetClassInfo(&coclass)) &&
        coclass && SUCCEEDED(CoclassDefaultSource(coclass.Get(), events)))
        return S_OK;
    if (SUCCEEDED(RegisteredCoclass(clsid, &coclass)) && SUCCEEDED(CoclassDefaultSource(coclass.Get(), events)))
        return S_OK;
    if (SUCCEEDED(EnumeratedEventPoint(operation, events, point))) return S_OK;
    return Refuse(CONNECT_E_NOCONNECTION,
                  L"The reader SDK's operation names no event interface: none of IProvideClassInfo2::GetGUID, "
                  L"IProvideClassInfo::GetClassInfo, the type library registered for its class, or one connection "
                  L"point other than IPropertyNotifySink from IConnectionPointContainer::EnumConnectionPoints "
                  L"gave it");
}

}  // namespace

HRESULT SdkOperation::Create(const CLSID& clsid, SdkOperationHandlers* handlers) {
    Release();
    ClearError();
    ComPtr<IDispatch> operation;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&operation));
    // The system's text for a class not registered is none under Wine and a bare "Class not
    // registered" on Windows: this one tells an integrator what is missing.
    if (hr == REGDB_E_CLASSNOTREG)
        return Refuse(hr, L"The reader SDK is not installed: its operation class is not registered");
    if (FAILED(hr)) return hr;
    IID events;
    ComPtr<IConnectionPoint> point;
    if (FAILED(hr = DefaultSource(operation.Get(), clsid, &events, &point))) return hr;
    ClearError();
    if (!point) {
        ComPtr<IConnectionPointContainer> container;
        if (FAILED(hr = operation.As(&container))) return hr;
        if (FAILED(hr = container->FindConnectionPoint(events, &point))) return hr;
    }
    auto* sink = new (std::nothrow) SdkOperationSink(events, handlers);
    if (!sink) return E_OUTOFMEMORY;
    DWORD cookie = 0;
    hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) {
        sink->Release();
        return hr;
    }
    operation_ = std::move(operation);
    point_ = std::move(point);
    sink_ = sink;
    cookie_ = cookie;
    return S_OK;
}

HRESULT SdkOperation::CallMember(const wchar_t* name, DISPID& id, VARIANTARG* argumentsLastFirst, UINT count) {
    if (!operation_) return E_POINTER;
    HRESULT hr = CachedMemberId(operation_.Get(), name, &id);
    if (FAILED(hr)) return hr;
    Variant result;  // the operations' results are not looked at
    return Call(operation_.Get(), id, argumentsLastFirst, count, &result);
}

HRESULT SdkOperation::Start() {
    VARIANTARG omitted;
    V_VT(&omitted) = VT_ERROR;
    V_ERROR(&omitted) = DISP_E_PARAMNOTFOUND;
    return CallMember(L"StartOperation", start_, &omitted, 1);
}

HRESULT SdkOperation::Stop() { return CallMember(L"StopOperation", stop_, nullptr, 0); }

HRESULT SdkOperation::Configure(long first, long second) {
    VARIANTARG arguments[2];
    V_VT(&arguments[0]) = VT_I4;
    V_I4(&arguments[0]) = second;
    V_VT(&arguments[1]) = VT_I4;
    V_I4(&arguments[1]) = first;
    return CallMember(L"ConfigureOperation", configure_, arguments, 2);
}

HRESULT SdkOperation::SetSetting(const wchar_t* name, long value) {
    if (!operation_) return E_POINTER;
    HRESULT hr = CachedMemberId(operation_.Get(), name, &setting_);
    if (FAILED(hr)) return hr;
    VARIANT v;
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return PutProperty(operation_.Get(), setting_, v);
}

void SdkOperation::Release() {
    if (sink_) {
        sink_->Detach();
        if (point_) point_->Unadvise(cookie_);
        sink_->Release();
        sink_ = nullptr;
    }
    point_.Reset();
    operation_.Reset();
    start_ = stop_ = configure_ = setting_ = DISPID_UNKNOWN;
}

}  // namespace vantor::reader
