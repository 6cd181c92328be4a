// Self-registration: the type library (and with it every interface, marshalled through it), the
// classes of public_classes.h as apartment-threaded in-process servers, and their ProgIDs.
#pragma once
#include <windows.h>

namespace vantor {

HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

}  // namespace vantor
