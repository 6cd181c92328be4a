// The three reader operations. Each is a connection point container with two connection points:
// its coclass's [default, source] event interface, and IPropertyNotifySink (accepted, never
// called), so that a client that picks the event point from the enumeration must tell them apart.
// Events reach the sinks through IDispatch::Invoke on the thread that created the operation (made
// in the multithreaded apartment: a thread of its own). What an operation offers and how its
// events carry their arguments follow the test-only variant that the world held at its creation
// (ReaderSim.Control.SdkVariant).
#pragma once

#include <string>
#include <vector>

#include "com_base.h"
#include "world.h"

namespace readersim {

template <class Derived, class Iface>
class OperationObject : public DispatchObject<Derived, Iface>,
                        public IProvideClassInfo2,
                        public IConnectionPointContainer,
                        public OperationSlot {
 public:
  using Base = DispatchObject<Derived, Iface>;
  explicit OperationObject(OperationKind kind)
      : OperationSlot(kind),
        variant_(World::instance().variant()),
        events_(this, Derived::kEventIid),
        propertyNotifications_(this, IID_IPropertyNotifySink) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IProvideClassInfo2 || iid == IID_IProvideClassInfo) {
      const bool offered = iid == IID_IProvideClassInfo2 ? offersClassInfo2() : offersClassInfo();
      if (!offered) return E_NOINTERFACE;
      *out = static_cast<IProvideClassInfo2*>(this);
      AddRef();
      return S_OK;
    }
    return Base::QueryInterface(iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return Base::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return Base::Release(); }

  // Adds the container to the interfaces of the dispatch base. It takes no reference itself; that
  // is left to the QueryInterface that calls it.
  bool queryExtra(REFIID iid, void** out) {
    if (iid != IID_IConnectionPointContainer) return false;
    *out = static_cast<IConnectionPointContainer*>(this);
    return true;
  }

  // Type information is withheld by the variants that reveal the event interface in none of the
  // object's own ways, so that a client cannot find it there by accident.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    if (offersTypeInfo()) return Base::GetTypeInfoCount(count);
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override {
    if (offersTypeInfo()) return Base::GetTypeInfo(index, lcid, out);
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** out) override {
    if (variant_ != sdkClassInfo2Only) return Base::GetClassInfo(out);
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = GUID_NULL;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *guid = Derived::kEventIid;
    return S_OK;
  }

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ConnectionPoint* point = iid == Derived::kEventIid        ? &events_
                             : iid == IID_IPropertyNotifySink ? &propertyNotifications_
                                                              : nullptr;
    if (!point) return CONNECT_E_NOCONNECTION;
    *out = point;
    point->AddRef();
    return S_OK;
  }

  // The members common to the three operations. The optional argument is never given by the
  // library: anything but an omitted argument is refused, so that a test sees it.
  STDMETHODIMP StartOperation(VARIANT Param, LONG* Result) override {
    if (V_VT(&Param) != VT_ERROR || V_ERROR(&Param) != DISP_E_PARAMNOTFOUND) return E_INVALIDARG;
    World::instance().start(this);
    if (Result) *Result = 0;
    return S_OK;
  }
  STDMETHODIMP StopOperation(LONG* Result) override {
    World::instance().stop(this);
    if (Result) *Result = 0;
    return S_OK;
  }
  // Accepted and noted in the world (ReaderSim.Control.Settings); the simulated reader behaves the
  // same whatever is configured.
  STDMETHODIMP ConfigureOperation(LONG Setting, LONG Value, LONG* Result) override {
    World::instance().noteSetting(kind(), L"ConfigureOperation(" + std::to_wstring(Setting) + L"," +
                                              std::to_wstring(Value) + L")");
    if (Result) *Result = 0;
    return S_OK;
  }

 protected:
  void deliver(const PendingEvent& event) override;
  bool retain() override { return Base::addRefUnlessReleased(); }
  void release() override { Base::Release(); }
  // The EnrollmentSetting / VerificationSetting property, noted in the world as well.
  HRESULT remember(const wchar_t* name, long setting) {
    lastSetting_ = setting;
    World::instance().noteSetting(kind(), std::wstring(name) + L"=" + std::to_wstring(setting));
    return S_OK;
  }

  long lastSetting_ = 0;

 private:
  bool offersClassInfo2() const {
    return variant_ != sdkClassInfoOnly && variant_ != sdkTypeLibOnly && variant_ != sdkConnectionPointsOnly &&
           variant_ != sdkNoEventInterface;
  }
  bool offersClassInfo() const { return offersTypeInfo(); }
  bool offersTypeInfo() const {
    return variant_ != sdkTypeLibOnly && variant_ != sdkConnectionPointsOnly && variant_ != sdkNoEventInterface;
  }
  bool offersConnectionPoints() const {
    return variant_ != sdkClassInfo2Only && variant_ != sdkClassInfoOnly && variant_ != sdkTypeLibOnly &&
           variant_ != sdkNoEventInterface;
  }

  class ConnectionPoint : public IConnectionPoint {
   public:
    ConnectionPoint(OperationObject* owner, const IID& iid) : owner_(owner), iid_(iid) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
      if (!out) return E_POINTER;
      *out = nullptr;
      if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
      *out = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override {
      if (!iid) return E_POINTER;
      *iid = iid_;
      return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
      if (!out) return E_POINTER;
      *out = owner_;
      owner_->AddRef();
      return S_OK;
    }
    // Sinks in a growing array; cookie = index + 1. An event sink may answer only IDispatch.
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
      if (!sink || !cookie) return E_POINTER;
      *cookie = 0;
      ComPtr<IUnknown> held;
      if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(held.GetAddressOf()))) &&
          (iid_ == IID_IPropertyNotifySink ||
           FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(held.GetAddressOf())))))
        return CONNECT_E_CANNOTCONNECT;
      sinks_.push_back(held);
      *cookie = static_cast<DWORD>(sinks_.size());
      return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
      if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
      sinks_[cookie - 1].Reset();
      return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections** out) override {
      if (out) *out = nullptr;
      return E_NOTIMPL;
    }
    // The interface each sink was asked for: the event interface (an IDispatch) or
    // IPropertyNotifySink.
    std::vector<ComPtr<IUnknown>> sinks_;

   private:
    OperationObject* owner_;
    IID iid_;
  };

  const long variant_;
  ConnectionPoint events_;
  ConnectionPoint propertyNotifications_;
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
