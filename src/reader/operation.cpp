/*
 * Binds one reader SDK operation to its handlers and calls its members late-bound through
 * IDispatch. Create makes the operation, finds its default event interface in the type information
 * and connects an EventSink, which turns each incoming Invoke into a call on OperationHandlers.
 * Start, Stop, Configure and SetSetting need a successful Create first and answer E_POINTER
 * otherwise. Release cuts the sink off from the handlers before it disconnects, and the handlers
 * must stay alive until then because the sink does not hold them.
 */
#include "reader/operation.h"

#include <olectl.h>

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
class EventSink final : public IDispatch {
public:
    // The module lock lasts as long as the sink, which can outlive the binding if the operation
    // keeps a reference.
    EventSink(const IID& events, OperationHandlers* handlers) : events_(events), handlers_(handlers) {
        module::AddLock();
    }
    // From here on Invoke answers S_OK and does nothing, so a late event cannot reach handlers
    // that may be gone.
    void Detach() { handlers_ = nullptr; }

    // The operation's event interface is an IDispatch that this sink serves.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        // An event source may ask for its own event IID when connected. A dispinterface is called
        // through IDispatch's methods, so that IID gets the same pointer.
        return QueryInterfaces<IDispatch>(this, IsEqualIID(riid, events_) ? IID_IDispatch : riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is copied because the member no longer exists after the delete.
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
        // Unadvise and Release inside a handler could otherwise drop the last reference and delete
        // the sink while this call still runs.
        ComPtr<EventSink> hold(this);  // a handler may end the binding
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
    ~EventSink() { module::ReleaseLock(); }

    HRESULT Handle(DISPID event, DISPPARAMS* params) {
        switch (event) {
        case kDone:
            // The temporary ComPtr lives to the end of the statement, so the object stays
            // referenced while the handler runs.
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
        // Arguments arrive last first, so the first of three is at index 2. The ComPtr takes its
        // own reference, apart from the one in `copy`.
        if (SUCCEEDED(VariantChangeType(&copy, &params->rgvarg[params->cArgs - 1], 0, VT_DISPATCH)) &&
            V_DISPATCH(&copy))
            object = V_DISPATCH(&copy);
        return object;
    }

    // Gives 0 when the argument is missing or not convertible, which a handler cannot tell from a
    // real 0. An Error event without a readable code thus ends as kStatusFailed in CaptureObject,
    // since only -1 means no device.
    static long NumberArgument(DISPPARAMS* params) {
        if (!params || params->cArgs < 1) return 0;
        Variant copy;
        return SUCCEEDED(VariantChangeType(&copy, &params->rgvarg[params->cArgs - 1], 0, VT_I4)) ? V_I4(&copy) : 0;
    }

    // Starts with the creator's reference, which ReaderOperation keeps in sink_ and gives up in
    // its Release.
    ULONG references_ = 1;
    IID events_;
    OperationHandlers* handlers_;
};

namespace {

// The IID of the default source interface of `object`'s class.
HRESULT DefaultSourceInterface(IDispatch* object, IID* events) {
    ComPtr<IProvideClassInfo> provider;
    HRESULT hr = object->QueryInterface(IID_PPV_ARGS(&provider));
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> coclass;
    if (FAILED(hr = provider->GetClassInfo(&coclass))) return hr;
    TYPEATTR* attr = nullptr;
    if (FAILED(hr = coclass->GetTypeAttr(&attr))) return hr;
    // Copied out because `attr` is released before the loop and reused inside it.
    WORD implemented = attr->cImplTypes;
    coclass->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < implemented; ++i) {
        INT flags = 0;
        HREFTYPE href = 0;
        ComPtr<ITypeInfo> source;
        // Both flags are required: a default interface that the class implements itself lacks the
        // source flag and is passed over. An entry whose flags cannot be read is skipped too.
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

}  // namespace

HRESULT ReaderOperation::Create(const CLSID& clsid, OperationHandlers* handlers) {
    // Ends any earlier binding and forgets its member IDs, which belong to the previous
    // operation's class.
    Release();
    ClearError();
    // Everything stays in locals until Advise succeeds, so a failure on the way leaves this object
    // unbound rather than half bound.
    ComPtr<IDispatch> operation;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&operation));
    if (FAILED(hr)) return hr;
    IID events;
    if (FAILED(hr = DefaultSourceInterface(operation.Get(), &events))) return hr;
    ComPtr<IConnectionPointContainer> container;
    if (FAILED(hr = operation.As(&container))) return hr;
    ComPtr<IConnectionPoint> point;
    if (FAILED(hr = container->FindConnectionPoint(events, &point))) return hr;
    auto* sink = new (std::nothrow) EventSink(events, handlers);
    if (!sink) return E_OUTOFMEMORY;
    DWORD cookie = 0;
    hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) {
        // Drops the creation reference, so a sink that nobody else holds is deleted here.
        sink->Release();
        return hr;
    }
    operation_ = std::move(operation);
    point_ = std::move(point);
    // Takes over the creation reference without another AddRef.
    sink_ = sink;
    cookie_ = cookie;
    return S_OK;
}

// `id` is the caller's cache slot for this member, filled through the reference. Without an
// operation the call fails harmlessly, as when Finalize calls Stop after a failed Create.
HRESULT ReaderOperation::CallMember(const wchar_t* name, DISPID& id, VARIANTARG* argumentsLastFirst, UINT count) {
    if (!operation_) return E_POINTER;
    HRESULT hr = CachedMemberId(operation_.Get(), name, &id);
    if (FAILED(hr)) return hr;
    Variant result;  // the operations' results are not looked at
    return Call(operation_.Get(), id, argumentsLastFirst, count, &result);
}

HRESULT ReaderOperation::Start() {
    VARIANTARG omitted;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is Automation's mark for an optional argument left out.
    V_VT(&omitted) = VT_ERROR;
    V_ERROR(&omitted) = DISP_E_PARAMNOTFOUND;
    return CallMember(L"StartOperation", start_, &omitted, 1);
}

HRESULT ReaderOperation::Stop() { return CallMember(L"StopOperation", stop_, nullptr, 0); }

HRESULT ReaderOperation::Configure(long first, long second) {
    VARIANTARG arguments[2];
    // Listed last first: Configure(1, 0) puts 0 in arguments[0] and 1 in arguments[1].
    V_VT(&arguments[0]) = VT_I4;
    V_I4(&arguments[0]) = second;
    V_VT(&arguments[1]) = VT_I4;
    V_I4(&arguments[1]) = first;
    return CallMember(L"ConfigureOperation", configure_, arguments, 2);
}

HRESULT ReaderOperation::SetSetting(const wchar_t* name, long value) {
    if (!operation_) return E_POINTER;
    // setting_ is one slot not tied to a name, so use a single setting name for each operation, as
    // the capture classes do.
    HRESULT hr = CachedMemberId(operation_.Get(), name, &setting_);
    if (FAILED(hr)) return hr;
    VARIANT v;
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return PutProperty(operation_.Get(), setting_, v);
}

void ReaderOperation::Release() {
    if (sink_) {
        // Detach comes before Unadvise so that an event raised during the disconnection finds no
        // handlers. The sink's own reference goes last, after its final use here.
        sink_->Detach();
        if (point_) point_->Unadvise(cookie_);
        sink_->Release();
        sink_ = nullptr;
    }
    point_.Reset();
    operation_.Reset();
    // Cached IDs must not survive into a later Create, which may bind another class. A repeated
    // Release finds sink_ null and only resets again.
    start_ = stop_ = configure_ = setting_ = DISPID_UNKNOWN;
}

}  // namespace vantor::reader
