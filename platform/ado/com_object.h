// Reference counting, QueryInterface, ISupportErrorInfo and error reporting shared by every
// object of the stand-in. An object class derives from ComObject<its ADO stub class> and states
// which interface identifiers it answers to; the identifiers of the interface's current
// declaration (since Windows 8) are answered by the stub class's current face, which forwards to
// the object.
#pragma once
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "ado_headers.h"

namespace adoodbc {

// Live objects and server locks, for DllCanUnloadNow.
extern std::atomic<long> g_module_references;

// ADO's own error numbers, reported as MAKE_HRESULT(1, FACILITY_CONTROL, number).
enum AdoError : int {
  kInvalidArgument = 3001,
  kNoCurrentRecord = 3021,
  kNotSupported = 3251,
  kItemNotFound = 3265,
  kObjectClosed = 3704,
  kObjectOpen = 3705,
  kProviderNotFound = 3706,
  kNoConnection = 3709,
};

constexpr HRESULT AdoHresult(int number) { return static_cast<HRESULT>(0x800A0000u | static_cast<unsigned>(number)); }

// The text ADO clients see for one of its numbers.
const wchar_t* AdoErrorText(int number);

// Sets the thread's error information (IErrorInfo) and returns `hr`.
HRESULT SetError(HRESULT hr, const wchar_t* source, REFIID iid, const wchar_t* text) noexcept;
inline HRESULT SetError(HRESULT hr, const wchar_t* source, REFIID iid, const std::wstring& text) {
  return SetError(hr, source, iid, text.c_str());
}

// The failure of a member that met a C++ exception: E_OUTOFMEMORY for std::bad_alloc, E_FAIL for
// any other, with error information. Only from inside a catch block.
HRESULT FailFromException(const wchar_t* source, REFIID iid) noexcept;

// The one catch of the stand-in: every member a client can reach (the boundaries of ado_stubs.h,
// IDispatch's Invoke, the class factories) runs inside it, so no C++ exception crosses the COM
// boundary. What a member changed before it threw is left consistent by the member itself.
template <class Call>
HRESULT AtBoundary(const wchar_t* source, REFIID iid, Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return FailFromException(source, iid);
  }
}

// One diagnostic record of the driver, as Connection.Errors hands it out.
struct ProviderError {
  std::wstring sql_state;
  long native_error = 0;
  std::wstring description;  // secrets masked
};

// A failure met below the COM surface: its HRESULT and its text, and the driver's records when
// the driver reported it.
struct Failure {
  HRESULT hr = S_OK;
  std::wstring text;
  std::vector<ProviderError> provider_errors;
  static Failure Ado(int number, const std::wstring& detail = {});
};

// The error information of a member that this stand-in does not implement.
HRESULT NotImplemented(const wchar_t* interface_name, const wchar_t* member);

// One member name a script client can call through IDispatch.
struct DispatchName {
  const wchar_t* name;
  DISPID id;
};

template <class Stubs>
class ComObject : public Stubs, public ISupportErrorInfo {
 public:
  ComObject() : current_face_(*this) { ++g_module_references; }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() { --g_module_references; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || IsOwnInterface(iid)) {
      *out = static_cast<Stubs*>(this);
    } else if (Stubs::CurrentFace::Answers(iid)) {
      *out = &current_face_;
    } else if (iid == IID_ISupportErrorInfo) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return IsOwnInterface(iid) || Stubs::CurrentFace::Answers(iid) ? S_OK : S_FALSE;
  }

  // IDispatch, for script clients: a hand-written name table and Invoke per class.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (i > 0) {  // named arguments are not supported
        hr = DISP_E_UNKNOWNNAME;
        continue;
      }
      for (const DispatchName* entry = DispatchNames(); entry && entry->name; ++entry) {
        if (_wcsicmp(entry->name, names[i]) == 0) ids[i] = entry->id;
      }
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT*) override {
    if (!params) return E_POINTER;
    if (params->cNamedArgs > 0 && !(params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
      return DISP_E_NONAMEDARGS;
    HRESULT hr = AtBoundary(ErrorSource(), PrimaryIid(), [&] { return CallByDispatch(id, flags, *params, result); });
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH || SUCCEEDED(hr) ||
        !exception)
      return hr;
    // Hand the error information to the script host as an exception.
    *exception = {};
    exception->scode = hr;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
      info->GetSource(&exception->bstrSource);
      info->GetDescription(&exception->bstrDescription);
      info->Release();
    }
    return DISP_E_EXCEPTION;
  }

 protected:
  virtual bool IsOwnInterface(REFIID iid) const = 0;
  virtual const wchar_t* ErrorSource() const = 0;
  virtual const IID& PrimaryIid() const = 0;
  virtual const DispatchName* DispatchNames() const { return nullptr; }
  virtual HRESULT CallByDispatch(DISPID, WORD, DISPPARAMS&, VARIANT*) { return DISP_E_MEMBERNOTFOUND; }

  HRESULT Error(int ado_number, const std::wstring& detail = {}) { return Error(Failure::Ado(ado_number, detail)); }
  HRESULT Error(const Failure& failure) { return SetError(failure.hr, ErrorSource(), PrimaryIid(), failure.text); }
  HRESULT Error(HRESULT hr, const std::wstring& text) { return SetError(hr, ErrorSource(), PrimaryIid(), text); }

 private:
  // A new object holds one reference, its creator's. mingw's ComPtr::Attach adds a reference of its
  // own (Microsoft's takes the pointer's), so owners take a new object with
  // `*p.ReleaseAndGetAddressOf() = new T()`, never Attach.
  std::atomic<ULONG> references_{1};
  typename Stubs::CurrentFace current_face_;
};

// A new object of class T as clients reach it: T behind its boundary (ado_stubs.h). Like `new`,
// it throws std::bad_alloc; the caller is a member inside AtBoundary.
template <class T, class... Arguments>
T* NewObject(Arguments&&... arguments) {
  return new typename T::template Boundary<T>(std::forward<Arguments>(arguments)...);
}

// Runs `undo` when the scope ends unless Keep() was called first: a step that fails, also by an
// exception on its way to the boundary, leaves the object as `undo` puts it. `undo` must not
// throw (it runs during unwinding).
template <class Undo>
class UndoUnlessKept {
 public:
  explicit UndoUnlessKept(Undo undo) : undo_(std::move(undo)) {}
  UndoUnlessKept(const UndoUnlessKept&) = delete;
  UndoUnlessKept& operator=(const UndoUnlessKept&) = delete;
  ~UndoUnlessKept() {
    if (!kept_) undo_();
  }
  void Keep() { kept_ = true; }

 private:
  Undo undo_;
  bool kept_ = false;
};

// The body of a property getter: `*out = value`, E_POINTER for a null `out`.
template <class T, class U>
HRESULT GetProperty(T* out, const U& value) {
  if (!out) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

// Reads argument `index` (0 = first) of a dispatch call, last-first as DISPPARAMS stores them.
const VARIANT* DispatchArgument(const DISPPARAMS& params, UINT index);

// The VARIANT with an optional argument left out (VT_ERROR / DISP_E_PARAMNOTFOUND).
VARIANT MissingArgument();

// The VARIANT types of whole numbers, and of the other numbers.
bool IsIntegerType(VARTYPE vt);
bool IsRealType(VARTYPE vt);

// Copies `value`, following VT_BYREF, into `out`.
HRESULT CopyByValue(const VARIANT& value, VARIANT* out);

}  // namespace adoodbc
