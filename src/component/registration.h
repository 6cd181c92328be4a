// Self-registration: the type library (and with it the eight interfaces, marshalled through it),
// the five classes as apartment-threaded in-process servers, and their ProgIDs.
#pragma once
#include <windows.h>

namespace vantor {

HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

}  // namespace vantor
