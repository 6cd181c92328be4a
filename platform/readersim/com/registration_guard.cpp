/*
 * Decides whether registration may go ahead, from an export that Wine adds to ntdll.dll or an
 * exact override value in the environment.
 */
#include "registration_guard.h"

#include <windows.h>

#include <cwchar>

namespace readersim {

bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool registrationAllowed(bool underWine, const wchar_t* overrideValue) {
  return underWine || (overrideValue && std::wcscmp(overrideValue, L"1") == 0);
}

bool registrationAllowedHere() {
  wchar_t value[8] = {};
  DWORD n = GetEnvironmentVariableW(kAllowRegisterVariable, value, 8);
  // The call returns 0 for an unset or empty variable and the required size, above 7, for one that
  // does not fit; both count as not set.
  return registrationAllowed(runningUnderWine(), n > 0 && n < 8 ? value : nullptr);
}

}  // namespace readersim
