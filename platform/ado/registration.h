// Registration of the stand-in's classes under ADO's class identifiers and ProgIDs.
#pragma once
#include <windows.h>

namespace adoodbc {

// Registering replaces the ADO classes of the machine: allowed under Wine, or anywhere when the
// environment variable ADOODBC_ALLOW_REGISTER is "1".
bool RegistrationAllowed();
// The rule itself: `override_value` is the variable's value (nullptr when unset).
bool RegistrationAllowed(bool under_wine, const wchar_t* override_value);
bool RunningUnderWine();

HRESULT RegisterClasses(HMODULE module);
HRESULT UnregisterClasses();

}  // namespace adoodbc
