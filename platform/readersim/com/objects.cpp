/*
 * Turns COM calls into work on fingerprint templates, sample pictures and the simulated world. A
 * template is filled from a minutia set or an imported byte array and kept in two forms, bytes for
 * export and a PreparedSet that compareObjects matches against a feature set's. ImportTemplate and
 * Compare can be reached through the vtable or through Invoke, where a fast path serves the usual
 * arguments and DispatchObject takes the rest; both routes must give the same answer. Import,
 * export and matching failures travel as codes in the result value while the HRESULT stays S_OK.
 * Pictures are rendered anew for each request, and the control object acts on the one World
 * instance, apart from RegisterOperations, which changes the registry.
 */
#include "objects.h"

#include <olectl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "template_format.h"
#include "world.h"

namespace readersim {
namespace {

// The byte array inside Data, whether it comes by value or by reference.
bool byteArrayOf(const VARIANT& data, const uint8_t*& bytes, size_t& size) {
  // The pointer handed back is borrowed from the caller's array and is good only as long as that
  // VARIANT is unchanged. One level of by-reference VARIANT is unwrapped, no more.
  const VARIANT* v = &data;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    if (!v->pvarVal) return false;
    v = v->pvarVal;
  }
  SAFEARRAY* psa = nullptr;
  if (v->vt == (VT_ARRAY | VT_UI1))
    psa = v->parray;
  else if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1))
    psa = v->pparray ? *v->pparray : nullptr;
  else
    return false;
  // With one dimension and one-byte elements, the element count read next is also the size in
  // bytes. The lower bound plays no part.
  if (!psa || psa->cDims != 1 || psa->cbElements != 1) return false;
  size = psa->rgsabound[0].cElements;
  bytes = static_cast<const uint8_t*>(psa->pvData);
  // An empty array may have no data pointer and still passes, with size 0; judging it is left to
  // parseTemplate.
  return bytes != nullptr || size == 0;
}

// The object inside an argument: VT_DISPATCH or VT_UNKNOWN, by value or by reference.
IUnknown* objectArg(const VARIANTARG& arg) {
  // The pointer returned is borrowed, with no reference added. A by-reference VARIANT whose
  // pointer is null is not unwrapped, matches none of the cases and so gives nullptr.
  const VARIANTARG* v = &arg;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_DISPATCH:
      return v->pdispVal;
    case VT_UNKNOWN:
      return v->punkVal;
    case VT_BYREF | VT_DISPATCH:
      return v->ppdispVal ? *v->ppdispVal : nullptr;
    case VT_BYREF | VT_UNKNOWN:
      return v->ppunkVal ? *v->ppunkVal : nullptr;
    default:
      return nullptr;
  }
}

// The VARIANT that an [in, out] argument given as a by-reference VARIANT points at; nullptr for
// an argument of the exact by-reference type (written through its pointer instead).
VARIANT* outVariant(VARIANTARG& arg) { return arg.vt == (VT_BYREF | VT_VARIANT) ? arg.pvarVal : nullptr; }

// Must hold before writeLong or writeBool is called, as they follow the argument's pointer without
// a test. For VT_VARIANT both halves ask the same thing: a by-reference VARIANT that points
// somewhere.
bool writableAs(const VARIANTARG& arg, VARTYPE vt) {
  return (arg.vt == (VT_BYREF | vt) && arg.byref) || (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal);
}

// Needs writableAs(arg, VT_I4). The VARIANT of an [in, out] argument may hold a string or an
// object, so it is cleared before it is overwritten.
void writeLong(VARIANTARG& arg, long value) {
  if (VARIANT* v = outVariant(arg)) {
    VariantClear(v);
    V_VT(v) = VT_I4;
    V_I4(v) = value;
  } else {
    *arg.plVal = value;
  }
}

// The same as writeLong for a flag; needs writableAs(arg, VT_BOOL).
void writeBool(VARIANTARG& arg, VARIANT_BOOL value) {
  if (VARIANT* v = outVariant(arg)) {
    VariantClear(v);
    V_VT(v) = VT_BOOL;
    V_BOOL(v) = value;
  } else {
    *arg.pboolVal = value;
  }
}

// A null target is skipped, which lets Compare pass on its optional pointers untested. The old
// content is freed, so the VARIANT must be initialised.
void setDouble(VARIANT* v, double value) {
  if (!v) return;
  VariantClear(v);
  V_VT(v) = VT_R8;
  V_R8(v) = value;
}

// For Invoke's result, which is output only and may arrive uninitialised: VariantInit ignores the
// old content, where VariantClear would try to free it.
void setLongResult(VARIANT* result, long value) {
  if (!result) return;
  VariantInit(result);
  V_VT(result) = VT_I4;
  V_I4(result) = value;
}

// The matcher's whole work, shared by the vtable and the fast IDispatch path.
long compareObjects(IUnknown* tmplUnk, IUnknown* featureUnk, VARIANT_BOOL& verified, double& score) {
  // The two holders live until the function returns, so a reference that ownObject stores in them
  // covers the comparison.
  ComPtr<IUnknown> holdT, holdF;
  TemplateObject* tmpl = ownObject<TemplateObject>(tmplUnk, holdT);
  FeatureSetObject* features = ownObject<FeatureSetObject>(featureUnk, holdF);
  // Set before the early return, so that a refused pair still gives the callers a defined "not
  // verified" and score 0 to pass on.
  verified = VARIANT_FALSE;
  score = 0;
  // A template that holds nothing yet is answered with the same code as a foreign object.
  if (!tmpl || !features || !tmpl->loaded()) return kNotOwnObject;
  MatchResult r = compare(tmpl->prepared(), features->prepared());
  // VARIANT_TRUE is -1, not 1, so the bool is mapped rather than cast.
  verified = r.verified ? VARIANT_TRUE : VARIANT_FALSE;
  score = r.score;
  return 0;
}

}  // namespace

// ---- FingerprintTemplate ----

TemplateObject::TemplateObject(const MinutiaSet& set) {
  prepare(set, prepared_);
  // An empty set is not serialised: size_ stays 0, loaded() is false, and ExportTemplate answers
  // kEmptyTemplate.
  size_ = set.count > 0 ? serializeTemplate(prepared_, bytes_) : 0;
}

// Answers for the interfaces beyond the main one: marshalling first, then the private identity.
// False means that out was not set here for kIidOwnObject and the interface is not one of these.
bool TemplateObject::queryExtra(REFIID iid, void** out) {
  if (queryMarshal(static_cast<IFingerprintTemplate*>(this), iid, out)) return true;
  if (iid != kIidOwnObject) return false;
  *out = static_cast<OwnObject*>(this);
  return true;
}

// Checks the argument's shape, then its length, then its content, and returns the code of the
// first check that fails.
long TemplateObject::importBytes(const VARIANT& data) {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!byteArrayOf(data, bytes, size)) return kNotByteArray;
  // bytes_ has room for kMaxTemplateSize bytes, so this test must come before the copy below.
  if (size > kMaxTemplateSize) return kBadLength;
  // Parsed aside: a failed import leaves the template as it was.
  PreparedSet parsed;
  TemplateResult r = parseTemplate(bytes, size, parsed);
  if (r != kTemplateOk) return r;
  // Copies the struct byte by byte, which requires PreparedSet to stay trivially copyable: no
  // strings, vectors or owning pointers in it.
  std::memcpy(&prepared_, &parsed, sizeof parsed);
  std::memcpy(bytes_, bytes, size);
  size_ = size;
  return kTemplateOk;
}

STDMETHODIMP TemplateObject::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* excep, UINT* argErr) {
  // ImportTemplate is on the path of every 1:N identification: served without the type info.
  if (id == kDispImportTemplate && (flags & DISPATCH_METHOD) && params && params->cArgs == 1 &&
      params->cNamedArgs == 0) {
    // A failed import still returns S_OK; the caller sees the code in the result VARIANT, just as
    // ImportTemplate puts it in Result.
    setLongResult(result, importBytes(params->rgvarg[0]));
    return S_OK;
  }
  return DispatchObject::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
}

// Accepts three shapes of Data: a by-reference byte array, a by-reference VARIANT, or a plain
// VARIANT that is filled itself.
STDMETHODIMP TemplateObject::ExportTemplate(VARIANT* Data, LONG* Result) {
  if (!Data || !Result) return E_POINTER;
  // Data is left untouched for an empty template.
  if (!loaded()) {
    *Result = kEmptyTemplate;
    return S_OK;
  }
  // The new array is made before anything old is freed, so running out of memory leaves Data as it
  // was.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size_));
  if (!psa) return E_OUTOFMEMORY;
  std::memcpy(psa->pvData, bytes_, size_);
  if (Data->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && Data->pparray) {
    // The array passed in is replaced, not filled, so it has to be freed here. From then on the
    // caller owns the new one.
    if (*Data->pparray) SafeArrayDestroy(*Data->pparray);
    *Data->pparray = psa;
  } else {
    VARIANT* target = Data->vt == (VT_BYREF | VT_VARIANT) && Data->pvarVal ? Data->pvarVal : Data;
    VariantClear(target);
    V_VT(target) = VT_ARRAY | VT_UI1;
    V_ARRAY(target) = psa;
  }
  *Result = kTemplateOk;
  return S_OK;
}

STDMETHODIMP TemplateObject::ImportTemplate(VARIANT Data, LONG* Result) { return getValue(Result, importBytes(Data)); }

// An empty template reports 0 without reading prepared_, which a default-constructed object has
// not filled.
STDMETHODIMP TemplateObject::get_MinutiaCount(LONG* Count) { return getValue(Count, loaded() ? prepared_.count : 0); }

// ---- Feature set ----

bool FeatureSetObject::queryExtra(REFIID iid, void** out) {
  if (queryMarshal(static_cast<IFeatureSet*>(this), iid, out)) return true;
  if (iid != kIidOwnObject) return false;
  *out = static_cast<OwnObject*>(this);
  return true;
}

STDMETHODIMP FeatureSetObject::get_MinutiaCount(LONG* Count) { return getValue(Count, count_); }

// ---- FingerprintSample ----

STDMETHODIMP SampleObject::get_PictureOrientation(LONG* Value) { return getValue(Value, orientation_); }
// Takes any value; get_Picture only asks whether it is 1.
STDMETHODIMP SampleObject::put_PictureOrientation(LONG Value) { return (orientation_ = Value, S_OK); }
STDMETHODIMP SampleObject::get_PictureWidth(float* Value) { return getValue(Value, width_); }
// Stored as given, even if negative or not a number; get_Picture decides what it means.
STDMETHODIMP SampleObject::put_PictureWidth(float Value) { return (width_ = Value, S_OK); }
STDMETHODIMP SampleObject::get_PictureHeight(float* Value) { return getValue(Value, height_); }
STDMETHODIMP SampleObject::put_PictureHeight(float Value) { return (height_ = Value, S_OK); }
STDMETHODIMP SampleObject::get_Quality(LONG* Value) { return getValue(Value, impression_->quality); }

STDMETHODIMP SampleObject::get_Picture(IPictureDisp** Value) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  // Rounded to pixels; a size that is not positive (or not a number) gives the native size.
  auto pixels = [](float v, int native) {
    // Written as a negation so that NaN, for which every comparison is false, also gives the
    // native size. The bound is where rounding reaches a whole pixel: 0.4 gives the native size,
    // 0.5 gives 1.
    if (!(v >= 0.5f)) return native;
    // Limited before the cast, since converting a float beyond int's range is undefined. 300.5
    // gives 301 and 1e9 gives 4096, which keeps a picture at 4096 x 4096 x 3 bytes, about 50 MB,
    // at most.
    return static_cast<int>(std::min(4096.0f, std::round(v)));
  };
  return renderPicture(*impression_, pixels(width_, kSensorWidth), pixels(height_, kSensorHeight), orientation_ == 1,
                       Value);
}

// Renders to a gray buffer, spreads it over a 24-bit bitmap and wraps that in a picture object.
// The caller owns the picture.
HRESULT renderPicture(const Impression& impression, int width, int height, bool upright, IPictureDisp** out) {
  if (width <= 0) width = kSensorWidth;
  if (height <= 0) height = kSensorHeight;
  std::vector<uint8_t> gray(static_cast<size_t>(width) * height);
  renderImpression(impression, width, height, upright, gray.data(), width);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return E_OUTOFMEMORY;
  // Bitmap rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes: (15 + 3) & ~3 =
  // 16.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<uint8_t*>(bits) + stride * y;
    const uint8_t* src = gray.data() + static_cast<size_t>(y) * width;
    // Blue, green and red get the same value, which gives gray. The padding at the row's end is
    // left alone.
    for (int x = 0; x < width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = src[x];
  }
  GdiFlush();
  PICTDESC desc{};
  desc.cbSizeofstruct = sizeof desc;
  desc.picType = PICTYPE_BITMAP;
  desc.bmp.hbitmap = bitmap;
  desc.bmp.hpal = nullptr;
  // TRUE hands the bitmap to the picture, which deletes it when it is destroyed.
  HRESULT hr = OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(out));
  // No picture took the bitmap over, so it is still ours to delete.
  if (FAILED(hr)) DeleteObject(bitmap);
  return hr;
}

// ---- TemplateMatcher ----

STDMETHODIMP MatcherObject::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) {
  // Compare is the hot path of 1:N identification: the usual argument shapes are served here,
  // anything else goes through the type info. Arguments come last-first.
  if (id == kDispCompare && (flags & DISPATCH_METHOD) && params && params->cArgs == 7 && params->cNamedArgs == 0) {
    // Last-first means a[6] is Template, a[5] FeatureSet, a[4] Verified, a[3] Score, a[2]
    // Threshold, a[1] Learned and a[0] SecurityLevel; the method's Result comes back through
    // result.
    VARIANTARG* a = params->rgvarg;
    // All five outputs are tested before any is written, so a call handed on to the type info has
    // not been half served. a[0] is tested for its shape only and keeps its value.
    if (writableAs(a[4], VT_BOOL) && writableAs(a[3], VT_VARIANT) && writableAs(a[2], VT_VARIANT) &&
        writableAs(a[1], VT_I4) && writableAs(a[0], VT_I4)) {
      VARIANT_BOOL verified = VARIANT_FALSE;
      double score = 0;
      long r = compareObjects(objectArg(a[6]), objectArg(a[5]), verified, score);
      writeBool(a[4], verified);
      // Score and Threshold are VARIANTs by type, so writableAs has already shown that pvarVal can
      // be followed.
      setDouble(a[3].pvarVal, score);
      setDouble(a[2].pvarVal, kScoreThreshold);
      writeLong(a[1], 0);
      setLongResult(result, r);
      return S_OK;
    }
  }
  return DispatchObject::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
}

STDMETHODIMP MatcherObject::Compare(IDispatch* Template, IDispatch* FeatureSet, VARIANT_BOOL* Verified, VARIANT* Score,
                                    VARIANT* Threshold, LONG* Learned, LONG* SecurityLevel, LONG* Result) {
  // Result is the one required output; a null for any of the others just skips it.
  if (!Result) return E_POINTER;
  (void)SecurityLevel;  // any level gives the same decision
  VARIANT_BOOL verified = VARIANT_FALSE;
  double score = 0;
  *Result = compareObjects(Template, FeatureSet, verified, score);
  if (Verified) *Verified = verified;
  setDouble(Score, score);
  setDouble(Threshold, kScoreThreshold);
  if (Learned) *Learned = 0;
  return S_OK;
}

// ---- ReaderCollection ----

STDMETHODIMP ReaderCollectionObject::get_ReaderCount(LONG* Count) {
  // Asked anew on each call; nothing is cached in the collection.
  return getValue(Count, World::instance().readers());
}

// ---- ReaderSim.Control ----

STDMETHODIMP ControlObject::get_Readers(LONG* Count) { return getValue(Count, World::instance().readers()); }
STDMETHODIMP ControlObject::put_Readers(LONG Count) {
  World::instance().setReaders(Count);
  return S_OK;
}
STDMETHODIMP ControlObject::Present(BSTR PersonKey, LONG FingerNr, LONG Quality, LONG Seed) {
  std::u16string key;
  // The length comes from the BSTR's own prefix, so embedded null characters stay in the key. The
  // cast works because wchar_t has 16 bits on Windows. A null BSTR leaves the key empty.
  if (PersonKey) key.assign(reinterpret_cast<const char16_t*>(PersonKey), SysStringLen(PersonKey));
  World::instance().present(std::move(key), FingerNr, Quality, Seed);
  return S_OK;
}
STDMETHODIMP ControlObject::InjectError(LONG ErrCode) {
  World::instance().injectError(ErrCode);
  return S_OK;
}
STDMETHODIMP ControlObject::Unplug() {
  World::instance().unplug();
  return S_OK;
}
STDMETHODIMP ControlObject::Plug() {
  World::instance().plug();
  return S_OK;
}
STDMETHODIMP ControlObject::get_SamplesNeeded(LONG* Count) {
  return getValue(Count, World::instance().samplesNeeded());
}
STDMETHODIMP ControlObject::put_SamplesNeeded(LONG Count) {
  World::instance().setSamplesNeeded(Count);
  return S_OK;
}
STDMETHODIMP ControlObject::get_DelayMs(LONG* Ms) { return getValue(Ms, World::instance().delayMs()); }
STDMETHODIMP ControlObject::put_DelayMs(LONG Ms) {
  World::instance().setDelayMs(Ms);
  return S_OK;
}
STDMETHODIMP ControlObject::Reset() {
  World::instance().reset();
  return S_OK;
}
STDMETHODIMP ControlObject::get_QueuedTouches(LONG* Count) {
  return getValue(Count, World::instance().queuedTouches());
}
STDMETHODIMP ControlObject::get_StartedOperations(LONG* Count) {
  return getValue(Count, World::instance().startedOperations());
}
STDMETHODIMP ControlObject::get_StartCount(LONG* Count) { return getValue(Count, World::instance().startCount()); }
STDMETHODIMP ControlObject::get_StopCount(LONG* Count) { return getValue(Count, World::instance().stopCount()); }
STDMETHODIMP ControlObject::get_PendingEvents(LONG* Count) {
  return getValue(Count, World::instance().pendingEvents());
}
STDMETHODIMP ControlObject::get_Settings(LONG Kind, BSTR* Text) {
  if (!Text) return E_POINTER;
  *Text = nullptr;
  // Tested before the cast, so World sees only the kinds 0, 1 and 2.
  if (Kind < 0 || Kind > 2) return E_INVALIDARG;
  // C++ exceptions must not leave a COM method, so a failed allocation becomes an HRESULT.
  try {
    const std::wstring settings = World::instance().settings(static_cast<OperationKind>(Kind));
    *Text = SysAllocStringLen(settings.data(), static_cast<UINT>(settings.size()));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // An empty text still gives a BSTR that is not null, so null here can only mean that the
  // allocation failed.
  return *Text ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP ControlObject::get_SdkVariant(SdkVariantKind* Kind) { return getValue(Kind, World::instance().variant()); }
STDMETHODIMP ControlObject::put_SdkVariant(SdkVariantKind Kind) {
  // The caller can send any integer as the enum, so the range is checked before the value is
  // stored.
  if (Kind < sdkComplete || Kind > sdkUnknownObjects) return E_INVALIDARG;
  World::instance().setVariant(Kind);
  return S_OK;
}
STDMETHODIMP ControlObject::RegisterOperations(BSTR ThreadingModel, TypeLibEntry TypeLib) {
  // std::wstring cannot be built from a null pointer, hence the replacement for a null BSTR.
  return registerOperationClasses(ThreadingModel ? ThreadingModel : L"", TypeLib);
}
STDMETHODIMP ControlObject::get_OperationApartment(LONG* Type) {
  return getValue(Type, World::instance().operationApartment());
}

}  // namespace readersim
