// clsFPRegistration: enrolls one finger of one person and stores its template.
#include "VantorSDK.h"
#include "component/owners.h"
#include "reader/capture_object.h"
#include "store/fingerprint_table.h"

using Microsoft::WRL::ComPtr;

namespace vantor {

namespace {

class Registration final : public CaptureObject<_clsFPRegistration> {
public:
    Registration() : CaptureObject(CLSID_clsFPRegistration, IID__clsFPRegistration, &DIID___clsFPRegistration) {}
    ~Registration() override { SysFreeString(pendingId_); }

    // Returns failures: the creation fails with the first step that fails.
    HRESULT Initialize() override {
        HRESULT hr = op_.Create(reader::CLSID_EnrollmentOperation, this);
        if (FAILED(hr)) return FailStep(hr, L"Creating the EnrollmentOperation");
        hr = CoCreateInstance(reader::CLSID_FingerprintTemplate, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&enrollTemplate_));
        if (FAILED(hr)) return Fail(hr, L"Creating a FingerprintTemplate");
        if (FAILED(hr = insertSet_.Open())) return FailStep(hr, L"Opening Fingerprint_T for enrollment");
        return S_OK;
    }

    // Continues past failures. A refused enrollment is told at once (FPRegistrationStatus); a
    // started one ends in an event of the capture, unless StartOperation failed and the reader SDK
    // says nothing more.
    STDMETHODIMP FPRegistration(BSTR* id, FingerNumber* finger) override {
        if (!id || !finger) return E_POINTER;
        Hold hold(this);
        HandledFailures handled;

        // The reader first: with no reader even an invalid finger number is r_NoDevice.
        if (!ReaderAttached()) {
            RaiseStatus(r_NoDevice);
            return S_OK;
        }
        const long fingerNr = *finger;
        if (fingerNr < Fn_LeftPinkie || fingerNr > Fn_RightPinkie) {
            RaiseStatus(r_WrongFingerNr);
            return S_OK;
        }
        // The pending ID is replaced only by a whole copy: were the copy to fail, the template
        // captured next would be stored under the previous enrollment's ID.
        Bstr pendingId = Bstr::Copy(*id);
        if (!pendingId) {
            RaiseStatus(r_RegFailed);
            return S_OK;
        }
        // An identifier that the table cannot keep as given would be stored changed, and might
        // become another person's: it is refused before anything is captured.
        if (!store::ColumnHoldsText(*id)) {
            RaiseStatus(r_RegFailed);
            return S_OK;
        }
        // A pair stored once or more is never stored again. A count that cannot be had is no
        // reason to tell the client the finger is enrolled: the enrollment fails instead.
        long stored = 0;
        if (FAILED(store::CountRows(*id, fingerNr, &stored))) {
            RaiseStatus(r_RegFailed);
            return S_OK;
        }
        if (stored >= 1) {
            RaiseStatus(r_FpIdAlreadyExist);
            return S_OK;
        }
        // The insert set keeps the connection it was opened on while that connection lives. One
        // that has gone (its server killed, a failover) would waste the whole capture: it is
        // opened again on the thread's connection once the client has switched to another one
        // (or when it was closed), and until then the enrollment fails now. Its probe is the
        // re-read of the sentinel query.
        const bool wasOpen = insertSet_.IsOpen();
        const bool onThreadConnection = insertSet_.OnThreadConnection();
        bool usable = wasOpen && SUCCEEDED(insertSet_.Requery());
        if (!usable && (!wasOpen || !onThreadConnection)) usable = SUCCEEDED(insertSet_.Open());
        if (!usable) {
            RaiseStatus(r_RegFailed);
            return S_OK;
        }

        SysFreeString(pendingId_);
        pendingId_ = pendingId.Detach();
        pendingFinger_ = fingerNr;
        op_.SetSetting(L"EnrollmentSetting", 0);
        op_.Start();
        sampleCount_ = 0;
        return S_OK;
    }

private:
    // Counts the samples the reader accepted; at 32767 the count stays where it is.
    HRESULT OnSampleQuality(long quality) override {
        Hold hold(this);
        if (quality == 0 && sampleCount_ < SHRT_MAX) ++sampleCount_;
        return S_OK;
    }

    // The finished template is stored as a new row, then r_OK. A template that cannot be
    // exported or a row that cannot be stored leaves nothing in the table and says r_RegFailed,
    // except a row that lost a race with another station storing the same pair since the check
    // (refused by the table's unique key, or as a conflicting transaction by a certifying
    // cluster): when the server that refused it has the pair, that is r_FpIdAlreadyExist.
    void OnDone(IDispatch* result) override {
        Hold hold(this);
        DISPID exportId = DISPID_UNKNOWN;
        enrollTemplate_.Reset();
        if (result && SUCCEEDED(reader::MemberId(result, L"ExportTemplate", &exportId))) enrollTemplate_ = result;
        if (!enrollTemplate_) return;  // no template: nothing stored, nothing said

        Variant data, ignored;
        VARIANTARG argument;
        V_VT(&argument) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&argument) = &data;
        HRESULT hr = reader::Call(enrollTemplate_.Get(), exportId, &argument, 1, ignored.Out());
        if (SUCCEEDED(hr) && (V_VT(&data) == VT_EMPTY || V_VT(&data) == VT_NULL)) hr = E_UNEXPECTED;
        bool lostRace = false;
        if (SUCCEEDED(hr)) hr = insertSet_.AddRow(pendingId_, pendingFinger_, data, &lostRace);
        if (FAILED(hr)) {
            // Counted on the insert set's own connection: the thread's may lead elsewhere by now.
            long stored = 0;
            const bool storedElsewhere = lostRace &&
                                         SUCCEEDED(insertSet_.CountRows(pendingId_, pendingFinger_, &stored)) &&
                                         stored >= 1;
            RaiseStatus(storedElsewhere ? r_FpIdAlreadyExist : r_RegFailed);
            return;
        }
        insertSet_.Requery();  // the row is stored whatever this answers
        RaiseStatus(r_OK);
    }

    void RaiseStatus(long status) override { RaiseStatusEvent(kFPRegistrationStatus, status); }

    // CurentSample refers to the count itself: a sink that writes it sets the count.
    void RaiseImage() override {
        VARIANTARG argument = ByRef(&sampleCount_);
        Raise(kFPRegistrationImage, &argument, 1);
    }

    void Finalize() override {
        op_.Stop();
        if (insertSet_.IsOpen() && FAILED(insertSet_.Close())) return;  // the rest goes with the object
        op_.Release();
        enrollTemplate_.Reset();
    }

    ComPtr<IDispatch> enrollTemplate_;
    store::InsertSet insertSet_;
    BSTR pendingId_ = nullptr;
    long pendingFinger_ = 0;
    short sampleCount_ = 0;
};

}  // namespace

HRESULT CreateRegistration(REFIID riid, void** object) { return CreateObject<Registration>(riid, object); }

}  // namespace vantor
