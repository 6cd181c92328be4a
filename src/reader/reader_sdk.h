// The reader SDK as the library reaches it: its class identifiers, and its members found by name
// through IDispatch once and then called by DISPID, so any component exposing those names serves.
#pragma once
#include <windows.h>
#include <oaidl.h>

// On failure each function here leaves on the thread either a description of its own (the reader
// SDK's EXCEPINFO text, for a late-bound call) or no error object, as FailStep expects.
namespace vantor::reader {

extern const CLSID CLSID_ReaderCollection;
extern const CLSID CLSID_EnrollmentOperation;
extern const CLSID CLSID_VerificationOperation;
extern const CLSID CLSID_ImageOperation;
extern const CLSID CLSID_FingerprintTemplate;
extern const CLSID CLSID_TemplateMatcher;

// The DISPIDs of the reader operations' events.
enum OperationEvent : DISPID {
    kDone = 1,
    kDevDisconnected = 2,
    kDevConnected = 3,
    kError = 4,
    kSampleReady = 5,
    kSampleQuality = 6,
};

HRESULT MemberId(IDispatch* object, const wchar_t* name, DISPID* id);

// The DISPID of `name`, looked up only while `id` is still DISPID_UNKNOWN (members are found by
// name once, then called by DISPID); on failure `id` stays unknown.
HRESULT CachedMemberId(IDispatch* object, const wchar_t* name, DISPID* id);

// `value` receives the property; the caller clears it.
HRESULT GetProperty(IDispatch* object, DISPID id, VARIANT* value);
HRESULT PutProperty(IDispatch* object, DISPID id, const VARIANT& value);
HRESULT PutPropertyByName(IDispatch* object, const wchar_t* name, const VARIANT& value);
HRESULT GetPropertyByName(IDispatch* object, const wchar_t* name, VARIANT* value);

// A method call with arguments listed last-first; `result` may be null.
HRESULT Call(IDispatch* object, DISPID id, VARIANTARG* argumentsLastFirst, UINT count, VARIANT* result);

// A ReaderCollection made for this one question: how many readers are attached now.
HRESULT CountReaders(VARIANT* count);

}  // namespace vantor::reader
