// Returned failures carry error information (IErrorInfo) that says which call failed and why, in
// the failed call's own words where it gave any. A text is taken only from the call it describes,
// as COM's rule has it: from a vtable call only when the callee says (ISupportErrorInfo) that it
// sets error information for the interface called, from a late-bound call from its EXCEPINFO, and
// never from whatever an earlier failure left on the thread.
// Nothing here allocates with the C++ runtime or throws: texts are built in fixed buffers.
#pragma once
#include <windows.h>
#include <oleauto.h>

namespace vantor {

// Forgets this thread's error object: before a call whose failure will be described, and after a
// failure that is handled where no caller reads it.
void ClearError();

// Sets error information "<what> failed (0x...): <detail>" for `hr` and returns `hr`. Callers never
// pass connection strings or other secrets as `what`; `iid` is the library interface whose member
// fails, GUID_NULL below the members.
//   Fail(hr, what):                a call of the system or of COM; the detail is the system's text.
//   Fail(hr, what, callee, iid):   a vtable call on a platform object; the detail is the error
//                                  information on the thread when `callee` says it sets it for
//                                  `iid` (clear the thread's error object before the call).
//   FailStep(hr, what):            a step of the library's own, which on failure leaves either its
//                                  own description on the thread or none; the detail is that text.
HRESULT Fail(HRESULT hr, const wchar_t* what, REFGUID iid = GUID_NULL);
HRESULT Fail(HRESULT hr, const wchar_t* what, IUnknown* callee, REFIID called, REFGUID iid = GUID_NULL);
HRESULT FailStep(HRESULT hr, const wchar_t* what, REFGUID iid = GUID_NULL);

// A condition that the library finds itself: `description` as given, and `hr`.
HRESULT Refuse(HRESULT hr, const wchar_t* description, REFGUID iid = GUID_NULL);

// The failure of a member that met an exception (of the C++ runtime): E_OUTOFMEMORY for a failed
// allocation, E_UNEXPECTED otherwise, described. Call it only from inside a catch block.
HRESULT FailFromException(const wchar_t* what, REFGUID iid = GUID_NULL) noexcept;

// Taken by a member that continues past failures: the failures it handled are nobody's to read,
// so it leaves no error object behind when it returns.
class HandledFailures {
public:
    HandledFailures() = default;
    HandledFailures(const HandledFailures&) = delete;
    HandledFailures& operator=(const HandledFailures&) = delete;
    ~HandledFailures() { ClearError(); }
};

// Keeps the thread's error information across a clean-up call made after a failed step, so that
// the step's description survives the Close or CancelBatch that follows it.
class KeepError {
public:
    KeepError() {
        if (GetErrorInfo(0, &kept_) != S_OK) kept_ = nullptr;
    }
    KeepError(const KeepError&) = delete;
    KeepError& operator=(const KeepError&) = delete;
    ~KeepError() {
        SetErrorInfo(0, kept_);
        if (kept_) kept_->Release();
    }

private:
    IErrorInfo* kept_ = nullptr;
};

}  // namespace vantor
