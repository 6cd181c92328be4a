#include "operations.h"

#include "objects.h"

namespace readersim {

// Builds the event's argument (a fresh object for Done and SampleReady) and calls every sink in
// turn, on a copy of the sink list so that a sink may unadvise or release the operation while
// the event is raised. A sink's failure is ignored.
template <class Derived, class Iface>
void OperationObject<Derived, Iface>::deliver(const PendingEvent& event) {
  ComPtr<IUnknown> self(static_cast<IUnknown*>(static_cast<Iface*>(this)));  // alive until the end
  VARIANTARG arg;
  VariantInit(&arg);
  ComPtr<IDispatch> object;
  HRESULT hr = S_OK;
  UINT argCount = 0;
  switch (event.id) {
    case kEventDone:
    case kEventSampleReady:
      if (event.tmpl)
        hr = createObject<TemplateObject>(IID_IDispatch, reinterpret_cast<void**>(object.GetAddressOf()), *event.tmpl);
      else if (event.id == kEventDone && kind() == OperationKind::Verification)
        hr = createObject<FeatureSetObject>(IID_IDispatch, reinterpret_cast<void**>(object.GetAddressOf()),
                                            event.sample->minutiae);
      else
        hr = createObject<SampleObject>(IID_IDispatch, reinterpret_cast<void**>(object.GetAddressOf()), event.sample);
      if (FAILED(hr)) return;
      V_VT(&arg) = VT_DISPATCH;
      V_DISPATCH(&arg) = object.Get();
      argCount = 1;
      break;
    case kEventError:
    case kEventSampleQuality:
      V_VT(&arg) = VT_I4;
      V_I4(&arg) = event.value;
      argCount = 1;
      break;
    default:
      break;
  }
  std::vector<ComPtr<IDispatch>> sinks = point_.sinks_;
  for (const ComPtr<IDispatch>& sink : sinks) {
    if (!sink) continue;
    DISPPARAMS params{argCount ? &arg : nullptr, nullptr, argCount, 0};
    sink->Invoke(event.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

template class OperationObject<EnrollmentOperationObject, IEnrollmentOperation>;
template class OperationObject<VerificationOperationObject, IVerificationOperation>;
template class OperationObject<ImageOperationObject, IImageOperation>;

}  // namespace readersim
