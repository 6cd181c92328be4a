// The COM frame shared by every object of ReaderSim.dll: reference counting, QueryInterface,
// IDispatch through the component's own type library, IProvideClassInfo, and the private
// interface through which the component recognises its own objects.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <atomic>

#include "ReaderSim.h"

namespace readersim {

using Microsoft::WRL::ComPtr;

// QueryInterface for this IID answers with the C++ object itself (AddRef'd), so that the
// matcher knows a template or feature set of this component without further COM calls.
// {3A1F6E52-9B0C-4D7E-8F21-5C6D7E8F9A0B}
inline constexpr GUID kIidOwnObject = {0x3a1f6e52, 0x9b0c, 0x4d7e, {0x8f, 0x21, 0x5c, 0x6d, 0x7e, 0x8f, 0x9a, 0x0b}};

extern HINSTANCE gModule;

// The type info of an interface or coclass of this component's type library (loaded from the DLL
// once and kept for the process's life), as a new reference; nullptr when the library cannot be
// loaded.
ITypeInfo* typeInfoOf(REFGUID guid);

// Rewrites the registration of the three operation classes in this process's registry view: their
// ThreadingModel ("Apartment", "Free" or "Both") and their TypeLib entry (a TypeLibEntry).
// E_ACCESSDENIED outside Wine, E_INVALIDARG for another model or entry.
HRESULT registerOperationClasses(const wchar_t* threadingModel, long typeLibEntry);

// The base of every object: Derived names its dual interface (Iface, kIid) and its coclass
// (kClsid), and may answer more interfaces through queryExtra().
template <class Derived, class Iface>
class DispatchObject : public Iface, public IProvideClassInfo {
 public:
  DispatchObject() = default;
  virtual ~DispatchObject() = default;
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == Derived::kIid) {
      *out = static_cast<Iface*>(this);
    } else if (iid == IID_IProvideClassInfo) {
      *out = static_cast<IProvideClassInfo*>(this);
    } else if (!static_cast<Derived*>(this)->queryExtra(iid, out)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

  // IDispatch, forwarded to the interface's type info.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeInfo* ti = interfaceTypeInfo();
    if (!ti) return TYPE_E_CANTLOADLIBRARY;
    ti->AddRef();
    *out = ti;
    return S_OK;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    ITypeInfo* ti = interfaceTypeInfo();
    if (!ti) return TYPE_E_CANTLOADLIBRARY;
    return DispGetIDsOfNames(ti, names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                      UINT* argErr) override {
    return invokeThroughTypeInfo(id, flags, params, result, excep, argErr);
  }

  // IProvideClassInfo: the coclass, whose [default, source] entry names the event interface.
  STDMETHODIMP GetClassInfo(ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ITypeInfo* ti = typeInfoOf(Derived::kClsid);  // a reference of its own, handed on
    if (!ti) return TYPE_E_CANTLOADLIBRARY;
    *out = ti;
    return S_OK;
  }

  // More interfaces a Derived answers (hides this one).
  bool queryExtra(REFIID, void**) { return false; }

 protected:
  // AddRef, unless the last reference is gone already (the object is being destroyed).
  bool addRefUnlessReleased() {
    ULONG count = refs_.load();
    while (count != 0)
      if (refs_.compare_exchange_weak(count, count + 1)) return true;
    return false;
  }

  HRESULT invokeThroughTypeInfo(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                UINT* argErr) {
    ITypeInfo* ti = interfaceTypeInfo();
    if (!ti) return TYPE_E_CANTLOADLIBRARY;
    return DispInvoke(static_cast<Iface*>(this), ti, id, flags, params, result, excep, argErr);
  }

  static ITypeInfo* interfaceTypeInfo() {
    static ITypeInfo* const ti = typeInfoOf(Derived::kIid);
    return ti;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// The objects that are plain data (templates, feature sets, samples) are marshalled as the
// free-threaded marshaler marshals them: one handed from a free-threaded operation to a client in
// another apartment reaches it as itself, so that the matcher still knows its own templates and
// feature sets there. Wine marshals an interface pointer inside DISPPARAMS for MSHCTX_LOCAL even
// between two apartments of one process; these objects never leave the process (the component is
// in-process only), so that context is taken as MSHCTX_INPROC.
class FreeThreadedMarshal {
 protected:
  // For a queryExtra (DispatchObject::QueryInterface adds the reference handed out).
  bool queryMarshal(IUnknown* outer, REFIID iid, void** out) {
    if (iid != IID_IMarshal) return false;
    if (!marshal_.inner && FAILED(CoCreateFreeThreadedMarshaler(outer, marshal_.inner.GetAddressOf()))) return false;
    marshal_.outer = outer;
    *out = static_cast<IMarshal*>(&marshal_);
    return true;
  }

 private:
  struct InProcessMarshal final : IMarshal {
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return outer->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return outer->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return outer->Release(); }
    STDMETHODIMP GetUnmarshalClass(REFIID iid, void* object, DWORD context, void* reserved, DWORD flags,
                                   CLSID* clsid) override {
      ComPtr<IMarshal> m;
      HRESULT hr = marshaler(&m);
      return FAILED(hr) ? hr : m->GetUnmarshalClass(iid, object, inProcess(context), reserved, flags, clsid);
    }
    STDMETHODIMP GetMarshalSizeMax(REFIID iid, void* object, DWORD context, void* reserved, DWORD flags,
                                   DWORD* size) override {
      ComPtr<IMarshal> m;
      HRESULT hr = marshaler(&m);
      return FAILED(hr) ? hr : m->GetMarshalSizeMax(iid, object, inProcess(context), reserved, flags, size);
    }
    STDMETHODIMP MarshalInterface(IStream* stream, REFIID iid, void* object, DWORD context, void* reserved,
                                  DWORD flags) override {
      ComPtr<IMarshal> m;
      HRESULT hr = marshaler(&m);
      return FAILED(hr) ? hr : m->MarshalInterface(stream, iid, object, inProcess(context), reserved, flags);
    }
    STDMETHODIMP UnmarshalInterface(IStream* stream, REFIID iid, void** out) override {
      ComPtr<IMarshal> m;
      HRESULT hr = marshaler(&m);
      return FAILED(hr) ? hr : m->UnmarshalInterface(stream, iid, out);
    }
    STDMETHODIMP ReleaseMarshalData(IStream* stream) override {
      ComPtr<IMarshal> m;
      HRESULT hr = marshaler(&m);
      return FAILED(hr) ? hr : m->ReleaseMarshalData(stream);
    }
    STDMETHODIMP DisconnectObject(DWORD reserved) override {
      ComPtr<IMarshal> m;
      HRESULT hr = marshaler(&m);
      return FAILED(hr) ? hr : m->DisconnectObject(reserved);
    }

    static DWORD inProcess(DWORD context) { return context == MSHCTX_LOCAL ? DWORD{MSHCTX_INPROC} : context; }
    // Asked for each call: a reference kept would be one on the outer object.
    HRESULT marshaler(ComPtr<IMarshal>* m) {
      return inner->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(m->GetAddressOf()));
    }

    IUnknown* outer = nullptr;
    ComPtr<IUnknown> inner;  // the free-threaded marshaler, aggregated
  };

  InProcessMarshal marshal_;
};

// A property getter's whole work.
template <class T, class V>
HRESULT getValue(T* out, V value) {
  if (!out) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

// Creates a Derived and hands out the asked interface (the new object starts with one
// reference, which this drops).
template <class Derived, class... Args>
HRESULT createObject(REFIID iid, void** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* obj = new (std::nothrow) Derived(std::forward<Args>(args)...);
  if (!obj) return E_OUTOFMEMORY;
  HRESULT hr = obj->QueryInterface(iid, out);
  obj->Release();
  return hr;
}

// What the component's own objects answer to kIidOwnObject (templates and feature sets).
enum class OwnKind { Template, FeatureSet };
struct OwnObject {
  virtual OwnKind ownKind() const = 0;
  virtual IUnknown* ownUnknown() = 0;

 protected:
  ~OwnObject() = default;
};

// The C++ object behind an interface pointer when it is one of ours of type T, else nullptr.
// The reference that QueryInterface added is held by `holder`.
template <class T>
T* ownObject(IUnknown* unk, ComPtr<IUnknown>& holder) {
  holder.Reset();
  if (!unk) return nullptr;
  void* p = nullptr;
  if (FAILED(unk->QueryInterface(kIidOwnObject, &p)) || !p) return nullptr;
  auto* own = static_cast<OwnObject*>(p);
  *holder.ReleaseAndGetAddressOf() = own->ownUnknown();  // the reference QueryInterface added
  return own->ownKind() == T::kOwnKind ? static_cast<T*>(own) : nullptr;
}

}  // namespace readersim
