// What the three capture classes share: the picture settings that the client sets through
// write-only properties, the reader operation (OP) with its event binding, and the handling of
// the events that is the same in all three: the reader going away, the operation failing, and a
// sample whose picture is written before the class raises its image event.
#pragma once
#include <utility>

#include "component/object.h"
#include "component/owners.h"
#include "reader/sdk_operation.h"
#include "reader/reader_sdk.h"
#include "reader/sample_picture.h"

namespace vantor {

// The status values that the three status enumerations share.
constexpr long kStatusFailed = 3;    // r_RegFailed, v_VerFailed, Fi_FPImageFailed
constexpr long kStatusNoDevice = 7;  // r_NoDevice, v_NoDevice, Fi_NoDevice

template <class Interface>
class CaptureObject : public Coclass<Interface>, protected reader::SdkOperationHandlers {
    using Base = Coclass<Interface>;

public:
    STDMETHODIMP put_PictureSampleHeight(short value) override {
        typename Base::Hold hold(this);
        settings_.height = value;
        return S_OK;
    }
    STDMETHODIMP put_PictureSampleWidth(short value) override {
        typename Base::Hold hold(this);
        settings_.width = value;
        return S_OK;
    }
    STDMETHODIMP put_PictureSamplePath(BSTR value) override {
        typename Base::Hold hold(this);
        Bstr copy = Bstr::Copy(value);
        if (!copy) return this->Fail(E_OUTOFMEMORY, L"SysAllocString");
        settings_.path = std::move(copy);
        return S_OK;
    }

protected:
    using Base::Base;

    // The class's status event (FPRegistrationStatus, FPVerificationStatus, FPImage) and its image
    // event, raised once the sample's picture is written (FPRegistrationImage, FPVerificationImage,
    // FPImage with Fi_OK).
    virtual void RaiseStatus(long status) = 0;
    virtual void RaiseImage() = 0;

    // Raises a status event with its argument by reference to a temporary copy.
    void RaiseStatusEvent(DISPID event, long status) {
        VARIANTARG argument = ByRef(&status);
        this->Raise(event, &argument, 1);
    }

    // The reader is removed: the status says so; the operation goes on as the SDK decides.
    void OnDevDisconnected() override {
        typename Base::Hold hold(this);
        RaiseStatus(kStatusNoDevice);
    }

    // The operation failed: stop it (whatever that answers), then say why.
    void OnError(long code) override {
        typename Base::Hold hold(this);
        op_.Stop();
        RaiseStatus(code == -1 ? kStatusNoDevice : kStatusFailed);
    }

    void OnSampleReady(IDispatch* sample) override { SaveAndRaiseImage(sample); }

    // The sample's picture is written to the client's file, then the image event says so
    // (whatever the write did).
    void SaveAndRaiseImage(IDispatch* sample) {
        typename Base::Hold hold(this);
        SaveSamplePicture(sample, settings_);
        RaiseImage();
    }

    HRESULT OnSampleQuality(long) override { return S_OK; }

    // The reader check of the members that continue past failures: a count that cannot be read
    // counts as no reader.
    static bool ReaderAttached() {
        long readers = 0;
        ReaderCount(&readers);
        return readers != 0;
    }

    // The reader check of the start members: a collection made for the question, its count.
    static HRESULT ReaderCount(long* count) {
        Variant value;
        HRESULT hr = reader::CountReaders(value.Out());
        if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, VT_I4);
        if (SUCCEEDED(hr)) *count = V_I4(&value);
        return hr;
    }

    reader::SdkOperation op_;
    PictureSettings settings_;
};

}  // namespace vantor
