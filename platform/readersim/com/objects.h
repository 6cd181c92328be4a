// The component's objects other than the operations: templates, feature sets, samples, the
// matcher, the reader collection and the control object of the simulated world.
#pragma once

#include <memory>

#include "com_base.h"
#include "matcher.h"
#include "template_format.h"

namespace readersim {

// DISPIDs the hand-written Invoke paths switch on (as in ReaderSim.idl).
inline constexpr DISPID kDispExportTemplate = 1;
// Must match the IDL: Invoke compares against it before any type information is consulted, so a
// wrong number would run the import for another method's call.
inline constexpr DISPID kDispImportTemplate = 2;
// DISPIDs are local to an interface, so Compare can share the value 1 with ExportTemplate.
inline constexpr DISPID kDispCompare = 1;

// A template that is either empty or loaded. Once loaded, bytes_ and prepared_ describe the same
// minutiae, and whatever changes one must change the other along with size_.
class TemplateObject : public DispatchObject<TemplateObject, IFingerprintTemplate>,
                       public OwnObject,
                       public FreeThreadedMarshal {
 public:
  using InterfaceType = IFingerprintTemplate;
  static constexpr const IID& kIid = IID_IFingerprintTemplate;
  static constexpr const CLSID& kClsid = CLSID_FingerprintTemplate;
  static constexpr OwnKind kOwnKind = OwnKind::Template;

  // Makes an empty template, to be filled by ImportTemplate.
  TemplateObject() = default;
  explicit TemplateObject(const MinutiaSet& set);
  // size_ is the only sign of content; bytes_ and prepared_ have no meaning while it is 0.
  bool loaded() const { return size_ > 0; }
  // A reference into the object, to be read only while loaded() is true. A later successful import
  // changes what it shows.
  const PreparedSet& prepared() const { return prepared_; }
  // Returns a template result code, not an HRESULT. Both ImportTemplate and the fast path in
  // Invoke end here.
  long importBytes(const VARIANT& data);

  OwnKind ownKind() const override { return kOwnKind; }
  // The object has several bases, so the cast names the one through which its IUnknown is reached.
  IUnknown* ownUnknown() override { return static_cast<IFingerprintTemplate*>(this); }
  bool queryExtra(REFIID iid, void** out);

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                      UINT* argErr) override;
  STDMETHODIMP ExportTemplate(VARIANT* Data, LONG* Result) override;
  STDMETHODIMP ImportTemplate(VARIANT Data, LONG* Result) override;
  STDMETHODIMP get_MinutiaCount(LONG* Count) override;

 private:
  // The stored form as imported or built, and the matcher's form of it.
  uint8_t bytes_[kMaxTemplateSize];
  // The number of valid bytes in bytes_; whatever lies beyond is not to be read.
  size_t size_ = 0;
  // Kept ready so that a comparison need not parse the bytes again.
  PreparedSet prepared_;
};

// The features of one touch, fixed at construction, so unlike a template it has no empty state to
// test for. It is not in the DLL's table of creatable classes; clients receive it with the Done
// event of a verification.
class FeatureSetObject : public DispatchObject<FeatureSetObject, IFeatureSet>,
                         public OwnObject,
                         public FreeThreadedMarshal {
 public:
  using InterfaceType = IFeatureSet;
  static constexpr const IID& kIid = IID_IFeatureSet;
  static constexpr const CLSID& kClsid = CLSID_FeatureSet;
  static constexpr OwnKind kOwnKind = OwnKind::FeatureSet;

  // The set is prepared once here, so each comparison can use the result directly. The set itself
  // is not kept.
  explicit FeatureSetObject(const MinutiaSet& set) : count_(set.count) { prepare(set, prepared_); }
  const PreparedSet& prepared() const { return prepared_; }

  OwnKind ownKind() const override { return kOwnKind; }
  IUnknown* ownUnknown() override { return static_cast<IFeatureSet*>(this); }
  bool queryExtra(REFIID iid, void** out);

  STDMETHODIMP get_MinutiaCount(LONG* Count) override;

 private:
  // Taken from the set as given, not read back from prepared_.
  long count_;
  PreparedSet prepared_;
};

// PictureOrientation 1 is upright (fingertip at the top of the picture); any other value gives
// the picture as the sensor scans it, turned by 180 degrees. A new sample holds 0.
class SampleObject : public DispatchObject<SampleObject, IFingerprintSample>, public FreeThreadedMarshal {
 public:
  static constexpr const IID& kIid = IID_IFingerprintSample;
  static constexpr const CLSID& kClsid = CLSID_FingerprintSample;
  // Shares the impression instead of copying it. The shared_ptr keeps it alive for as long as a
  // client holds the sample, so a picture can still be rendered after the event is over.
  explicit SampleObject(std::shared_ptr<const Impression> impression) : impression_(std::move(impression)) {}
  // Adds marshalling only. A sample does not answer to kIidOwnObject, as templates and feature
  // sets do.
  bool queryExtra(REFIID iid, void** out) { return queryMarshal(static_cast<IFingerprintSample*>(this), iid, out); }

  STDMETHODIMP get_PictureOrientation(LONG* Value) override;
  STDMETHODIMP put_PictureOrientation(LONG Value) override;
  STDMETHODIMP get_PictureWidth(float* Value) override;
  STDMETHODIMP put_PictureWidth(float Value) override;
  STDMETHODIMP get_PictureHeight(float* Value) override;
  STDMETHODIMP put_PictureHeight(float Value) override;
  STDMETHODIMP get_Picture(IPictureDisp** Value) override;
  STDMETHODIMP get_Quality(LONG* Value) override;

 private:
  // Const because others may hold the same impression: rendering reads it and must not change it.
  std::shared_ptr<const Impression> impression_;
  long orientation_ = 0;
  // 0 asks for the sensor's native size, so a client that sets neither gets kSensorWidth x
  // kSensorHeight pixels.
  float width_ = 0, height_ = 0;
};

// Renders an impression as a bitmap picture of width x height pixels (non-positive: native).
HRESULT renderPicture(const Impression& impression, int width, int height, bool upright, IPictureDisp** out);

// Compares a template with a feature set and adds no fields of its own. Compare and the fast path
// in Invoke share compareObjects but write their outputs separately, so a change to one set of
// outputs has to be made in the other too.
class MatcherObject : public DispatchObject<MatcherObject, ITemplateMatcher> {
 public:
  static constexpr const IID& kIid = IID_ITemplateMatcher;
  static constexpr const CLSID& kClsid = CLSID_TemplateMatcher;

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                      UINT* argErr) override;
  STDMETHODIMP Compare(IDispatch* Template, IDispatch* FeatureSet, VARIANT_BOOL* Verified, VARIANT* Score,
                       VARIANT* Threshold, LONG* Learned, LONG* SecurityLevel, LONG* Result) override;
};

// Reports how many readers the simulated world has at the moment of the call.
class ReaderCollectionObject : public DispatchObject<ReaderCollectionObject, IReaderCollection> {
 public:
  static constexpr const IID& kIid = IID_IReaderCollection;
  static constexpr const CLSID& kClsid = CLSID_ReaderCollection;
  STDMETHODIMP get_ReaderCount(LONG* Count) override;
};

// Remote control of the simulation. It adds no fields: its settings and counters live in the World
// instance, so two control objects in one process see and change the same world.
class ControlObject : public DispatchObject<ControlObject, IReaderSimControl> {
 public:
  static constexpr const IID& kIid = IID_IReaderSimControl;
  static constexpr const CLSID& kClsid = CLSID_Control;
  STDMETHODIMP get_Readers(LONG* Count) override;
  STDMETHODIMP put_Readers(LONG Count) override;
  // PersonKey may be null, which counts as an empty key.
  STDMETHODIMP Present(BSTR PersonKey, LONG FingerNr, LONG Quality, LONG Seed) override;
  STDMETHODIMP InjectError(LONG ErrCode) override;
  STDMETHODIMP Unplug() override;
  STDMETHODIMP Plug() override;
  STDMETHODIMP get_SamplesNeeded(LONG* Count) override;
  STDMETHODIMP put_SamplesNeeded(LONG Count) override;
  STDMETHODIMP get_DelayMs(LONG* Ms) override;
  STDMETHODIMP put_DelayMs(LONG Ms) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP get_QueuedTouches(LONG* Count) override;
  STDMETHODIMP get_StartedOperations(LONG* Count) override;
  STDMETHODIMP get_StartCount(LONG* Count) override;
  STDMETHODIMP get_StopCount(LONG* Count) override;
  STDMETHODIMP get_PendingEvents(LONG* Count) override;
  // Kind is 0, 1 or 2, the values of OperationKind. The caller frees the returned BSTR; on failure
  // it is null.
  STDMETHODIMP get_Settings(LONG Kind, BSTR* Text) override;
  STDMETHODIMP get_SdkVariant(SdkVariantKind* Kind) override;
  STDMETHODIMP put_SdkVariant(SdkVariantKind Kind) override;
  // Changes the machine's registry rather than the World, so Reset is not what undoes it;
  // DllRegisterServer puts back the Apartment model without type library entries. Refused with
  // E_ACCESSDENIED where registration is not allowed.
  STDMETHODIMP RegisterOperations(BSTR ThreadingModel, TypeLibEntry TypeLib) override;
  STDMETHODIMP get_OperationApartment(LONG* Type) override;
};

}  // namespace readersim
