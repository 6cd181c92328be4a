// Returned failures carry error information (IErrorInfo) that says which call failed.
#pragma once
#include <windows.h>
#include <oleauto.h>

namespace vantor {

// Sets error information "<what> failed: <detail>" for `hr` and returns `hr`. The detail is the
// failed call's own error description when it left one on this thread, else the system's text.
// Callers never pass connection strings or other secrets as `what`.
HRESULT Fail(HRESULT hr, REFGUID source, const wchar_t* what);

}  // namespace vantor
