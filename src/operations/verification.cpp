// clsFPVerification: identifies a presented finger against every stored template.
#include <algorithm>
#include <utility>

#include "VantorSDK.h"
#include "component/owners.h"
#include "reader/capture_object.h"
#include "reader/compare_arguments.h"
#include "store/fingerprint_table.h"

using Microsoft::WRL::ComPtr;

namespace vantor {

namespace {

class Verification final : public CaptureObject<_clsFPVerification> {
public:
    Verification() : CaptureObject(CLSID_clsFPVerification, IID__clsFPVerification, &DIID___clsFPVerification) {}

    // Continues past failures: the object is created whatever fails here; without a snapshot
    // its identifications end with v_VerFailed until FPRefresh opens one.
    HRESULT Initialize() override {
        HandledFailures handled;
        if (SUCCEEDED(op_.Create(reader::CLSID_VerificationOperation, this))) {
            op_.Configure(1, 0);
            op_.SetSetting(L"VerificationSetting", 2);
        }
        CoCreateInstance(reader::CLSID_TemplateMatcher, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&matcher_));
        if (SUCCEEDED(candidates_.Open())) candidates_.Count(&candidateCount_);
        return S_OK;
    }

    // Returns failures. The count of candidates is taken again at the next sample only. A
    // snapshot that cannot be re-read (its connection gone: a server restart, a failover) is
    // closed by the failed re-read. Once the client has switched the thread to another connection
    // it is opened there in the same call, so that one call recovers the object; a snapshot that
    // is not open (never opened, or closed by an earlier failure) is opened on the thread's
    // connection.
    STDMETHODIMP FPRefresh() override {
        Hold hold(this);
        if (candidates_.IsOpen()) {
            const bool onThreadConnection = candidates_.OnThreadConnection();
            HRESULT hr = candidates_.Requery();
            if (SUCCEEDED(hr)) return S_OK;
            if (onThreadConnection) return FailStep(hr, L"Reading Fingerprint_T again");
        }
        HRESULT hr = candidates_.Open();
        return FAILED(hr) ? FailStep(hr, L"Opening Fingerprint_T again") : S_OK;
    }

    // Only stores the criteria; they apply from the next sample of an identification on.
    // Omitted through IDispatch, it arrives as a reference to "".
    STDMETHODIMP FPVerificationFilter(BSTR* filter) override {
        if (!filter) return E_POINTER;
        Hold hold(this);
        Bstr copy = Bstr::Copy(*filter);
        if (!copy) return Fail(E_OUTOFMEMORY, L"SysAllocString");
        filterText_ = std::move(copy);
        return S_OK;
    }

    // Continues past failures: a reader count that cannot be read counts as no reader. Every
    // identification ends with a status: one whose operation cannot start (never made at
    // creation, or StartOperation fails) ends at once with v_VerFailed, as the SDK would say
    // nothing more.
    STDMETHODIMP FPVerification() override {
        Hold hold(this);
        HandledFailures handled;
        if (!ReaderAttached()) {
            RaiseStatus(v_NoDevice);
            return S_OK;
        }
        if (FAILED(op_.Start())) RaiseStatus(v_VerFailed);
        return S_OK;
    }

private:
    // Returns failures to the reader SDK: a filter that the data-access layer rejects stops here
    // and the count keeps its earlier value.
    HRESULT OnSampleQuality(long) override {
        Hold hold(this);
        HRESULT hr = candidates_.SetFilter(filterText_.Get());
        long count = 0;
        if (SUCCEEDED(hr)) hr = candidates_.Count(&count);
        if (SUCCEEDED(hr)) candidateCount_ = count;
        return hr;
    }

    // The matching loop: every candidate row, in the snapshot's order, gets one ImportTemplate
    // and one Compare with the presented finger; each match is reported as it is found, then one
    // overall status. A row whose template is rejected ends the identification with v_VerFailed.
    void OnDone(IDispatch* presented) override {
        Hold hold(this);
        // Without a snapshot there is nothing to compare with: that is a failure, not "not found".
        if (!candidates_.IsOpen()) {
            RaiseStatus(v_VerFailed);
            return;
        }
        long matches = 0;
        long rows = 0;
        const bool rowsKnown = SUCCEEDED(candidates_.Count(&rows));
        if (!rowsKnown || rows > 0) candidates_.MoveFirst();

        // The loop never goes past the last row: a count taken before a refresh may be larger
        // than the rows there are now, and no row is compared or reported twice.
        const long passes = rowsKnown ? std::min(candidateCount_, rows) : candidateCount_;
        // The class object is looked up once for the object's life (a look-up costs about as much
        // as a hundred passes); each pass still gets a new template from it.
        if (passes > 0 && !templates_)
            CoGetClassObject(reader::CLSID_FingerprintTemplate, CLSCTX_INPROC_SERVER, nullptr,
                             IID_PPV_ARGS(&templates_));
        reader::CompareArguments comparison(presented);
        for (long pass = 0; pass < passes; ++pass) {
            ComPtr<IDispatch> stored;
            if (templates_) templates_->CreateInstance(nullptr, IID_PPV_ARGS(&stored));
            if (Import(stored.Get()) != 0) {
                RaiseStatus(v_VerFailed);
                return;
            }
            bool verdict = false;
            if (Compare(comparison, stored.Get(), &verdict) != 0) {
                RaiseStatus(v_VerFailed);
                return;
            }
            if (verdict) {
                RaiseMatch();
                ++matches;
            }
            if (pass + 1 < passes && FAILED(candidates_.MoveNext())) break;
        }
        RaiseStatus(matches == 0 ? v_NotFound : matches == 1 ? v_OK : v_MultiplelMatch);
    }

    // ImportTemplate of the current row's FingerData into `stored`: its result, or 0 when the
    // read or the call fails.
    long Import(IDispatch* stored) {
        if (!stored) return 0;
        if (FAILED(reader::CachedMemberId(stored, L"ImportTemplate", &importId_))) return 0;
        Variant data, result;
        if (FAILED(candidates_.Template(data.Out()))) return 0;
        return SUCCEEDED(reader::Call(stored, importId_, &data, 1, result.Out())) ? LongResult(result) : 0;
    }

    // Compare of `stored` with the presented finger that `arguments` hold: its result, or 0 with a
    // false verdict when the call fails.
    long Compare(reader::CompareArguments& arguments, IDispatch* stored, bool* verdict) {
        *verdict = false;
        if (!matcher_) return 0;
        if (FAILED(reader::CachedMemberId(matcher_.Get(), L"Compare", &compareId_))) return 0;
        arguments.Prepare(stored);
        Variant result;
        long outcome = 0;
        if (SUCCEEDED(reader::Call(matcher_.Get(), compareId_, arguments.LastFirst(), arguments.kCount, &result))) {
            outcome = LongResult(result);
            *verdict = arguments.Verified();
        }
        arguments.Clear();
        return outcome;
    }

    // A call's result as a 32-bit integer: the reader SDK answers with VT_I4, taken as it is (a
    // conversion would copy and clear on every pass); another type is converted, and is 0 when it
    // cannot be.
    static long LongResult(VARIANT& result) {
        if (V_VT(&result) == VT_I4) return V_I4(&result);
        return SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)) ? V_I4(&result) : 0;
    }

    // FPVerificationID with the current row's ID and finger, as temporaries; a row whose ID or
    // finger cannot be read is still a match, but is not reported.
    void RaiseMatch() {
        BSTR id = nullptr;
        long finger = 0;
        if (SUCCEEDED(candidates_.Identity(&id, &finger))) {
            VARIANTARG arguments[2] = {ByRef(&finger), ByRef(&id)};
            Raise(kFPVerificationID, arguments, 2);
        }
        SysFreeString(id);
    }

    void RaiseStatus(long status) override { RaiseStatusEvent(kFPVerificationStatus, status); }
    void RaiseImage() override { Raise(kFPVerificationImage); }

    void Finalize() override {
        op_.Stop();
        if (candidates_.IsOpen() && FAILED(candidates_.Close())) return;  // the rest goes with the object
        op_.Release();
        matcher_.Reset();
        templates_.Reset();
    }

    ComPtr<IDispatch> matcher_;
    ComPtr<IClassFactory> templates_;  // FingerprintTemplate's class object
    store::CandidateSet candidates_;
    long candidateCount_ = 0;
    Bstr filterText_;
    DISPID importId_ = DISPID_UNKNOWN;
    DISPID compareId_ = DISPID_UNKNOWN;
};

}  // namespace

HRESULT CreateVerification(REFIID riid, void** object) { return CreateObject<Verification>(riid, object); }

}  // namespace vantor
