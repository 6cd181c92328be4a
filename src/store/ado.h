// The data-access declarations that the store is written against (mingw's ADO headers), with the
// small owners and helpers that its translation units share. Only src/store/*.cpp include this
// header: adoint.h needs -fpermissive (see src/CMakeLists.txt), so it never reaches a header that
// other parts of the library include.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <adoid.h>
#include <adoint.h>
#include <wrl/client.h>

#include "component/errors.h"
#include "component/owners.h"

namespace vantor::store {

using Microsoft::WRL::ComPtr;

// ADO's numbers for the two conditions that the store reports itself.
constexpr HRESULT kConnectionUnusable = static_cast<HRESULT>(0x800A0E7D);  // 3709
constexpr HRESULT kObjectClosed = static_cast<HRESULT>(0x800A0E78);        // 3704

// An omitted optional argument.
void SetMissing(VARIANT* value);
// A copy of `text` (a null BSTR is the empty text) as VT_BSTR.
HRESULT SetText(VARIANT* value, BSTR text);
HRESULT SetText(VARIANT* value, const wchar_t* text);

// The interface through which the store calls each kind of ADO object.
inline const IID& IidOf(_ADOConnection*) { return IID_IADOConnection; }
inline const IID& IidOf(_ADORecordset*) { return IID_IADORecordset; }
inline const IID& IidOf(_ADOCommand*) { return IID_IADOCommand; }
inline const IID& IidOf(ADOParameters*) { return IID_IADOParameters; }
inline const IID& IidOf(ADOFields*) { return IID_IADOFields; }
inline const IID& IidOf(ADOField*) { return IID_IADOField; }

// One call on an ADO object, whose failure is described as "<what> failed (0x...): <ADO's text>":
// the thread's error object is cleared before the call, and afterwards taken only when `object`
// says that it sets error information for its interface (component/errors.h). `iid` is the
// library interface whose member makes the call, if the call is that member's own.
template <class Interface, class Call>
HRESULT Ado(Interface* object, const wchar_t* what, Call&& call, REFGUID iid = GUID_NULL) {
    ClearError();
    const HRESULT hr = call();
    return FAILED(hr) ? Fail(hr, what, object, IidOf(object), iid) : hr;
}

// The thread's shared connection, when it holds one that is open; otherwise ADO's error for an
// unusable connection, with error information.
HRESULT OpenSharedConnection(ComPtr<_ADOConnection>* connection);

// Removes from the thread's current error information every password that `connectionString`
// carries, and every part of it that is not a key=value pair (a mistyped password), so that no
// secret of the client's reaches an error text.
void RedactSecrets(BSTR connectionString);

}  // namespace vantor::store
