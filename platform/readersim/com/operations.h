// The three reader operations. Each is a connection point container with one connection point,
// for its coclass's [default, source] event interface; events reach the sinks through
// IDispatch::Invoke, arguments by value, on the thread that created the operation.
#pragma once

#include <string>
#include <vector>

#include "com_base.h"
#include "world.h"

namespace readersim {

// Joins three roles: the dispatch interface, the connection point container and the slot through
// which World queues events. Derived supplies kEventIid, the one event interface that may be
// connected. StartOperation and StopOperation only change World's state; events come back later
// through deliver.
template <class Derived, class Iface>
class OperationObject : public DispatchObject<Derived, Iface>, public IConnectionPointContainer, public OperationSlot {
 public:
  using Base = DispatchObject<Derived, Iface>;
  // The connection point merely stores the pointer, so passing this is fine although the object is
  // still under construction.
  explicit OperationObject(OperationKind kind) : OperationSlot(kind), point_(this) {}

  // DispatchObject and IConnectionPointContainer each bring their own IUnknown methods. Overriding
  // them here sends calls through either interface to the same identity and reference count.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return Base::QueryInterface(iid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return Base::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return Base::Release(); }

  // Adds the container to the interfaces of the dispatch base. It takes no reference itself; that
  // is left to the QueryInterface that calls it.
  bool queryExtra(REFIID iid, void** out) {
    if (iid != IID_IConnectionPointContainer) return false;
    *out = static_cast<IConnectionPointContainer*>(this);
    return true;
  }

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override {
    // The output is cleared even on failure, so a caller never sees a stale pointer.
    // FindConnectionPoint is the way to reach the point.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != Derived::kEventIid) return CONNECT_E_NOCONNECTION;
    *out = &point_;
    // The point has no count of its own, so this reference is held on the whole operation and must
    // be released by the caller.
    point_.AddRef();
    return S_OK;
  }

  // The members common to the three operations.
  STDMETHODIMP StartOperation(VARIANT, LONG* Result) override {
    // Starting an operation that already runs begins it afresh: World discards its collected
    // samples and undelivered events. The VARIANT argument is ignored.
    World::instance().start(this);
    if (Result) *Result = 0;
    return S_OK;
  }
  STDMETHODIMP StopOperation(LONG* Result) override {
    // Undelivered events are dropped as well, so a Done that was queued but not yet raised is
    // lost.
    World::instance().stop(this);
    if (Result) *Result = 0;
    return S_OK;
  }
  // Accepted and noted in the world (ReaderSim.Control.Settings); the simulated reader behaves the
  // same whatever is configured.
  STDMETHODIMP ConfigureOperation(LONG Setting, LONG Value, LONG* Result) override {
    // Settings 3 and 1, for example, are logged as "ConfigureOperation(3,1)".
    World::instance().noteSetting(kind(), L"ConfigureOperation(" + std::to_wstring(Setting) + L"," +
                                              std::to_wstring(Value) + L")");
    if (Result) *Result = 0;
    return S_OK;
  }

 protected:
  // Called by the slot's window handling after World has released its mutex, so a sink can call
  // StartOperation or StopOperation from within its handler.
  void deliver(const PendingEvent& event) override;
  // The EnrollmentSetting / VerificationSetting property, noted in the world as well.
  HRESULT remember(const wchar_t* name, long setting) {
    // The value is kept per object for the property getter, while the log entry, such as
    // "EnrollmentSetting=2", goes to the log shared by the operation kind.
    lastSetting_ = setting;
    World::instance().noteSetting(kind(), std::wstring(name) + L"=" + std::to_wstring(setting));
    return S_OK;
  }

  long lastSetting_ = 0;

 private:
  // Lives inside the operation but has a COM identity of its own: QueryInterface does not lead to
  // the operation's interfaces, and GetConnectionPointContainer is the way back.
  class ConnectionPoint : public IConnectionPoint {
   public:
    explicit ConnectionPoint(OperationObject* owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
      if (!out) return E_POINTER;
      *out = nullptr;
      if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
      *out = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    // May destroy the operation, and this point with it, so no member may be touched afterwards.
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override {
      if (!iid) return E_POINTER;
      *iid = Derived::kEventIid;
      return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
      if (!out) return E_POINTER;
      *out = owner_;
      owner_->AddRef();
      return S_OK;
    }
    // Sinks in a growing array; cookie = index + 1.
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
      if (!sink || !cookie) return E_POINTER;
      *cookie = 0;
      ComPtr<IDispatch> disp;
      // The event interface is asked for first and plain IDispatch second. Either will do, because
      // events are raised through IDispatch::Invoke alone.
      if (FAILED(sink->QueryInterface(Derived::kEventIid, reinterpret_cast<void**>(disp.GetAddressOf()))) &&
          FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf()))))
        return CONNECT_E_CANNOTCONNECT;
      // The stored pointer keeps the sink alive until Unadvise or the end of the operation.
      sinks_.push_back(disp);
      *cookie = static_cast<DWORD>(sinks_.size());
      return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
      // Zero is tested before the subtraction, which would otherwise index outside the array. A
      // cookie that was already unadvised fails too, because its slot is empty.
      if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
      // The slot is emptied, not erased, so other cookies stay valid. After Unadvise(1), cookie 2
      // still means index 1 and, with two slots, the next Advise returns 3. deliver skips empty
      // slots.
      sinks_[cookie - 1].Reset();
      return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections** out) override {
      if (out) *out = nullptr;
      return E_NOTIMPL;
    }
    // Public because the enclosing class's deliver copies it before calling the sinks.
    std::vector<ComPtr<IDispatch>> sinks_;

   private:
    // Not counted: a reference from the point to its own operation would keep the operation alive
    // forever.
    OperationObject* owner_;
  };

  ConnectionPoint point_;
};

// Collects accepted samples until World has enough for a template, then ends with Done, or with an
// error if the template cannot be built.
class EnrollmentOperationObject : public OperationObject<EnrollmentOperationObject, IEnrollmentOperation> {
 public:
  static constexpr const IID& kIid = IID_IEnrollmentOperation;
  static constexpr const CLSID& kClsid = CLSID_EnrollmentOperation;
  static constexpr const IID& kEventIid = DIID__IEnrollmentOperationEvents;
  EnrollmentOperationObject() : OperationObject(OperationKind::Enrollment) {}
  STDMETHODIMP get_EnrollmentSetting(LONG* Value) override { return getValue(Value, lastSetting_); }
  STDMETHODIMP put_EnrollmentSetting(LONG Value) override { return remember(L"EnrollmentSetting", Value); }
};

// Ends with the first accepted touch, whose Done event carries a feature set instead of a sample.
class VerificationOperationObject : public OperationObject<VerificationOperationObject, IVerificationOperation> {
 public:
  static constexpr const IID& kIid = IID_IVerificationOperation;
  static constexpr const CLSID& kClsid = CLSID_VerificationOperation;
  static constexpr const IID& kEventIid = DIID__IVerificationOperationEvents;
  VerificationOperationObject() : OperationObject(OperationKind::Verification) {}
  STDMETHODIMP get_VerificationSetting(LONG* Value) override { return getValue(Value, lastSetting_); }
  STDMETHODIMP put_VerificationSetting(LONG Value) override { return remember(L"VerificationSetting", Value); }
};

// Ends with the first accepted touch and raises Done with the sample, without the quality and
// sample events of the other two kinds.
class ImageOperationObject : public OperationObject<ImageOperationObject, IImageOperation> {
 public:
  static constexpr const IID& kIid = IID_IImageOperation;
  static constexpr const CLSID& kClsid = CLSID_ImageOperation;
  static constexpr const IID& kEventIid = DIID__IImageOperationEvents;
  ImageOperationObject() : OperationObject(OperationKind::Image) {}
};

}  // namespace readersim
