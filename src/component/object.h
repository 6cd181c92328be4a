// What every public class of the library shares: reference counting with the self-reference that
// members and handlers hold, IDispatch through the library's type information, IProvideClassInfo,
// ISupportErrorInfo and, for the classes with events, the connection point of their event interface.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <olectl.h>

#include <atomic>
#include <new>

#include "component/errors.h"
#include "component/events.h"
#include "component/module.h"
#include "component/owners.h"
#include "component/query_interface.h"
#include "component/typeinfo.h"

namespace vantor {

// The arguments of a late-bound call, made what the member declares before they are dispatched.
// A by-reference parameter takes a reference to a value of its declared type: an argument passed
// by value (a literal) or by reference to another type (a script's variable is VT_BYREF|VT_VARIANT)
// is converted into a temporary of that type, so the caller's variable is never written and stays
// exactly as it was. An omitted trailing optional by-reference argument with a default value gets
// a temporary holding the default, which Wine's ITypeInfo::Invoke would otherwise hand by value
// where the callee expects a pointer. Named arguments (VBA's `FingerNr:=f`) are taken at their
// parameters, and a call that is completed passes them by position. Property puts pass unchanged.
class DispatchArguments {
public:
    DispatchArguments() = default;
    DispatchArguments(const DispatchArguments&) = delete;
    DispatchArguments& operator=(const DispatchArguments&) = delete;
    // S_OK with `*prepared` set to `given` itself or to a completed copy that this object owns;
    // DISP_E_TYPEMISMATCH, with the argument's index in `given->rgvarg` in `*badArgument`, for an
    // argument that is null (VT_NULL) or does not convert to its parameter's type;
    // DISP_E_PARAMNOTFOUND for a named argument that names no parameter (or one twice), and
    // DISP_E_BADPARAMCOUNT when a parameter that must be given is not.
    HRESULT Prepare(ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* given, DISPPARAMS** prepared,
                    UINT* badArgument);

private:
    static constexpr UINT kMost = 8;
    DISPPARAMS completed_{};
    VARIANTARG arguments_[kMost]{};
    Variant values_[kMost];  // the temporaries that by-reference arguments point at
    UINT held_ = 0;          // how many of them are in use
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
        if (object && !events_ && IsEqualIID(riid, IID_IConnectionPointContainer)) {
            *object = nullptr;
            return E_NOINTERFACE;  // a class without events
        }
        return QueryInterfaces<Interface, IDispatch, IProvideClassInfo, ISupportErrorInfo, IConnectionPointContainer>(
            this, riid, object);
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
        HRESULT hr = InterfaceInfo(info);
        if (SUCCEEDED(hr)) (*info)->AddRef();
        return hr;
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids) return E_POINTER;
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = nullptr;
        HRESULT hr = InterfaceInfo(&info);
        if (FAILED(hr)) return hr;
        return DispGetIDsOfNames(info, names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* badArgument) override {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        if (!params) return E_POINTER;
        ITypeInfo* info = nullptr;
        HRESULT hr = InterfaceInfo(&info);
        if (FAILED(hr)) return hr;
        Hold hold(this);
        DispatchArguments arguments;
        DISPPARAMS* prepared = params;
        hr = arguments.Prepare(info, member, flags, params, &prepared, badArgument);
        if (FAILED(hr)) return hr;
        // A caller that wants no result (a statement call) passes no VARIANT for it.
        Variant discarded;
        ClearError();  // only the member's own failure may describe it
        hr = DispInvoke(static_cast<Interface*>(this), info, member, flags, prepared, result ? result : &discarded,
                        exception, badArgument);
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

    // A returned failure with error information that names the failed call (component/errors.h).
    HRESULT Fail(HRESULT hr, const wchar_t* what) const { return vantor::Fail(hr, what, interface_); }
    HRESULT FailStep(HRESULT hr, const wchar_t* what) const { return vantor::FailStep(hr, what, interface_); }

    // Raises an event to every connected sink, with by-reference arguments listed last-first.
    void Raise(DISPID event, VARIANTARG* argumentsLastFirst = nullptr, UINT count = 0) {
        Hold hold(this);
        connection_.Raise(event, argumentsLastFirst, count);
    }

private:
    // The type information of the dual interface, looked up once and shared by every object of
    // the classes that implement it.
    HRESULT InterfaceInfo(ITypeInfo** info) const {
        static std::atomic<ITypeInfo*> cached{nullptr};
        ITypeInfo* found = cached.load();
        if (!found) {
            HRESULT hr = TypeInfoOf(interface_, &found);
            if (FAILED(hr)) return hr;
            cached.store(found);
        }
        *info = found;
        return S_OK;
    }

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
    if (!created) return Fail(E_OUTOFMEMORY, L"Creating the object");
    ClearError();
    HRESULT hr;
    try {
        hr = created->Initialize();
    } catch (...) {
        hr = FailFromException(L"Initialising the object");
    }
    if (SUCCEEDED(hr)) hr = created->QueryInterface(riid, object);
    if (SUCCEEDED(hr)) {
        created->Release();
        return hr;
    }
    // A failed object is finalised here; the error information describes the failed step, not
    // whatever the finalisation met.
    KeepError failure;
    created->Release();
    return hr;
}

}  // namespace vantor
