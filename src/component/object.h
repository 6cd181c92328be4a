// What every public class of the library shares: reference counting with the self-reference that
// members and handlers hold, IDispatch through the library's type information, IProvideClassInfo,
// ISupportErrorInfo and, for the classes with events, the connection point of their event interface.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <olectl.h>

#include <new>

#include "component/errors.h"
#include "component/events.h"
#include "component/module.h"
#include "component/typeinfo.h"

namespace vantor {

// Supplies the omitted trailing optional arguments that are passed by reference and have a
// default value, as by-reference temporaries holding the default. Wine's ITypeInfo::Invoke hands
// such a default by value where the callee expects a pointer.
class OptionalArguments {
public:
    OptionalArguments() = default;
    OptionalArguments(const OptionalArguments&) = delete;
    OptionalArguments& operator=(const OptionalArguments&) = delete;
    ~OptionalArguments();
    // The parameters to dispatch: `given` itself, or a completed copy that this object owns.
    DISPPARAMS* Complete(ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* given);

private:
    DISPPARAMS completed_{};
    VARIANTARG arguments_[8]{};
    VARIANT defaults_[8]{};
    UINT supplied_ = 0;
};

// Turns a failure that a dual member returned into DISP_E_EXCEPTION with its error information,
// for late-bound callers.
HRESULT ToException(HRESULT hr, EXCEPINFO* exception);

template <class Interface>
class Coclass : public Interface, public IProvideClassInfo, public ISupportErrorInfo, public IConnectionPointContainer {
public:
    Coclass(const Coclass&) = delete;
    Coclass& operator=(const Coclass&) = delete;

    // The class factory's steps: a new object with one reference, then its initialisation.
    virtual HRESULT Initialize() { return S_OK; }

    // Keeps the object alive while a member or handler runs, so that a client releasing its
    // last reference from inside an event sink destroys it only when the member has returned.
    class Hold {
    public:
        explicit Hold(Coclass* object) : object_(object) { object_->AddRef(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { object_->Release(); }

    private:
        Coclass* object_;
    };

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, interface_))
            *object = static_cast<Interface*>(this);
        else if (IsEqualIID(riid, IID_IProvideClassInfo))
            *object = static_cast<IProvideClassInfo*>(this);
        else if (IsEqualIID(riid, IID_ISupportErrorInfo))
            *object = static_cast<ISupportErrorInfo*>(this);
        else if (events_ && IsEqualIID(riid, IID_IConnectionPointContainer))
            *object = static_cast<IConnectionPointContainer*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --references_;
        if (left == 0) {
            references_ = 1;  // a member called by the finalisation may hold and release the object
            Finalize();
            delete this;
        }
        return left;
    }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        HRESULT hr = TypeInfoOf(interface_, info);
        if (SUCCEEDED(hr)) (*info)->AddRef();
        return hr;
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = TypeInfoOf(interface_, &info);
        if (FAILED(hr)) return hr;
        return DispGetIDsOfNames(info, names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* badArgument) override {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = TypeInfoOf(interface_, &info);
        if (FAILED(hr)) return hr;
        Hold hold(this);
        OptionalArguments arguments;
        hr = DispInvoke(static_cast<Interface*>(this), info, member, flags,
                        arguments.Complete(info, member, flags, params), result, exception, badArgument);
        return ToException(hr, exception);
    }

    STDMETHODIMP GetClassInfo(ITypeInfo** info) override {
        if (!info) return E_POINTER;
        HRESULT hr = TypeInfoOf(class_, info);
        if (SUCCEEDED(hr)) (*info)->AddRef();
        return hr;
    }

    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
        return IsEqualIID(riid, interface_) ? S_OK : S_FALSE;
    }

    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override {
        return EnumerateOne(&connection_, points);
    }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        if (!point) return E_POINTER;
        *point = nullptr;
        if (!events_ || !IsEqualIID(riid, *events_)) return CONNECT_E_NOCONNECTION;
        *point = &connection_;
        connection_.AddRef();
        return S_OK;
    }

protected:
    // `events` is null for a class without an event interface.
    Coclass(const CLSID& clsid, const IID& dual, const IID* events)
        : class_(clsid), interface_(dual), events_(events), connection_(this, events ? *events : IID_NULL) {
        module::AddLock();
    }
    virtual ~Coclass() { module::ReleaseLock(); }

    // The class's finalisation: runs when the last reference goes, before the fields are released.
    virtual void Finalize() {}

    // A returned failure with error information that names the failed call.
    HRESULT Error(HRESULT hr, const wchar_t* what) const { return Fail(hr, interface_, what); }

    // Raises an event to every connected sink, with by-reference arguments listed last-first.
    void Raise(DISPID event, VARIANTARG* argumentsLastFirst = nullptr, UINT count = 0) {
        Hold hold(this);
        connection_.Raise(event, argumentsLastFirst, count);
    }

private:
    ULONG references_ = 1;
    const CLSID& class_;
    const IID& interface_;
    const IID* events_;
    ConnectionPoint connection_;
};

// Creates an object for the class factory: one reference, initialised, or the failure.
template <class T>
HRESULT CreateObject(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    T* created = new (std::nothrow) T();
    if (!created) return E_OUTOFMEMORY;
    HRESULT hr = created->Initialize();
    if (SUCCEEDED(hr)) hr = created->QueryInterface(riid, object);
    // A failed object is finalised here; the error information describes the failed step, not
    // whatever the finalisation met.
    IErrorInfo* failure = nullptr;
    if (FAILED(hr)) GetErrorInfo(0, &failure);
    created->Release();
    if (FAILED(hr)) {
        SetErrorInfo(0, failure);
        if (failure) failure->Release();
    }
    return hr;
}

}  // namespace vantor
