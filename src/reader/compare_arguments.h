// The arguments of the reader SDK's TemplateMatcher.Compare(Template, FeatureSet, Verified, Score,
// Threshold, Learned, SecurityLevel), set up once for a run of comparisons of one presented
// feature set: listed last first, as IDispatch::Invoke takes them, the outputs by reference to
// slots of this object. The library's identification loop calls Compare with them; so do the
// benchmarks that measure the same call without the library (header only: OLE Automation alone).
#pragma once
#include <windows.h>
#include <oleauto.h>

#include "component/owners.h"

namespace vantor::reader {

class CompareArguments {
public:
    static constexpr UINT kCount = 7;

    explicit CompareArguments(IDispatch* presented) {
        V_VT(&arguments_[6]) = VT_DISPATCH;  // the stored template, set for each call
        V_DISPATCH(&arguments_[6]) = nullptr;
        V_VT(&arguments_[5]) = VT_DISPATCH;
        V_DISPATCH(&arguments_[5]) = presented;
        V_VT(&arguments_[4]) = VT_BYREF | VT_BOOL;
        V_BOOLREF(&arguments_[4]) = &verified_;
        V_VT(&arguments_[3]) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&arguments_[3]) = &score_;
        V_VT(&arguments_[2]) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&arguments_[2]) = &threshold_;
        V_VT(&arguments_[1]) = VT_BYREF | VT_I4;
        V_I4REF(&arguments_[1]) = &learned_;
        V_VT(&arguments_[0]) = VT_BYREF | VT_I4;
        V_I4REF(&arguments_[0]) = &securityLevel_;
    }
    CompareArguments(const CompareArguments&) = delete;
    CompareArguments& operator=(const CompareArguments&) = delete;

    // The next call compares `stored` (not held: the caller keeps it alive for the call); its
    // verdict starts false.
    void Prepare(IDispatch* stored) {
        V_DISPATCH(&arguments_[6]) = stored;
        verified_ = VARIANT_FALSE;
    }
    // After a call: what it wrote into the score and the threshold is released, and the stored
    // template is no longer named.
    void Clear() {
        score_.Reset();
        threshold_.Reset();
        V_DISPATCH(&arguments_[6]) = nullptr;
    }

    VARIANTARG* LastFirst() { return arguments_; }
    bool Verified() const { return verified_ != VARIANT_FALSE; }

private:
    VARIANTARG arguments_[kCount];
    VARIANT_BOOL verified_ = VARIANT_FALSE;
    Variant score_;
    Variant threshold_;
    LONG learned_ = 0;
    LONG securityLevel_ = 0;
};

}  // namespace vantor::reader
