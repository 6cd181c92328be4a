#include "operations.h"

#include <atomic>
#include <new>

#include "objects.h"

namespace readersim {

namespace {

// The enumeration of a container's connection points, over references of its own.
class ConnectionPointEnum final : public IEnumConnectionPoints {
 public:
  explicit ConnectionPointEnum(std::vector<ComPtr<IConnectionPoint>> points, size_t next = 0)
      : points_(std::move(points)), next_(next) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IEnumConnectionPoints) return E_NOINTERFACE;
    *out = static_cast<IEnumConnectionPoints*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && next_ < points_.size(); ++n, ++next_) {
      out[n] = points_[next_].Get();
      out[n]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const size_t left = points_.size() - next_;
    next_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    next_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) ConnectionPointEnum(points_, next_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<ComPtr<IConnectionPoint>> points_;
  size_t next_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

// The property notification point first: a client that takes the first point it is given binds
// to the wrong one.
template <class Derived, class Iface>
STDMETHODIMP OperationObject<Derived, Iface>::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!offersConnectionPoints()) return E_NOTIMPL;
  try {
    *out = new ConnectionPointEnum({&propertyNotifications_, &events_});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Builds the event's argument (a fresh object for Done and SampleReady) in the variant's form and
// calls every sink in turn, on a copy of the sink list so that a sink may unadvise or release the
// operation while the event is raised; the caller holds a reference until this returns. A sink's
// failure is ignored.
template <class Derived, class Iface>
void OperationObject<Derived, Iface>::deliver(const PendingEvent& event) {
  const IID& objectIid = variant_ == sdkUnknownObjects ? IID_IUnknown : IID_IDispatch;
  ComPtr<IUnknown> object;
  void** objectOut = reinterpret_cast<void**>(object.GetAddressOf());
  LONG number = event.value;
  SHORT shortNumber = static_cast<SHORT>(event.value);
  VARIANTARG arg;
  VariantInit(&arg);
  HRESULT hr = S_OK;
  UINT argCount = 0;
  switch (event.id) {
    case kEventDone:
    case kEventSampleReady:
      if (event.tmpl)
        hr = createObject<TemplateObject>(objectIid, objectOut, *event.tmpl);
      else if (event.id == kEventDone && kind() == OperationKind::Verification)
        hr = createObject<FeatureSetObject>(objectIid, objectOut, event.sample->minutiae);
      else
        hr = createObject<SampleObject>(objectIid, objectOut, event.sample);
      if (FAILED(hr)) return;
      // The pointer is the asked interface's, IDispatch or IUnknown.
      V_VT(&arg) = variant_ == sdkUnknownObjects ? VT_UNKNOWN : VT_DISPATCH;
      V_UNKNOWN(&arg) = object.Get();
      if (variant_ == sdkArgumentsByReference) {
        V_VT(&arg) |= VT_BYREF;
        V_UNKNOWNREF(&arg) = object.GetAddressOf();
      }
      argCount = 1;
      break;
    case kEventError:
    case kEventSampleQuality:
      if (variant_ == sdkShortIntegers) {
        V_VT(&arg) = VT_I2;
        V_I2(&arg) = shortNumber;
      } else if (variant_ == sdkArgumentsByReference) {
        V_VT(&arg) = VT_BYREF | VT_I4;
        V_I4REF(&arg) = &number;
      } else {
        V_VT(&arg) = VT_I4;
        V_I4(&arg) = number;
      }
      argCount = 1;
      break;
    default:
      break;
  }
  std::vector<ComPtr<IUnknown>> sinks = events_.sinks_;
  for (const ComPtr<IUnknown>& sink : sinks) {
    if (!sink) continue;
    DISPPARAMS params{argCount ? &arg : nullptr, nullptr, argCount, 0};
    static_cast<IDispatch*>(sink.Get())
        ->Invoke(event.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

template class OperationObject<EnrollmentOperationObject, IEnrollmentOperation>;
template class OperationObject<VerificationOperationObject, IVerificationOperation>;
template class OperationObject<ImageOperationObject, IImageOperation>;

}  // namespace readersim
