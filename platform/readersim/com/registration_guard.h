// Registering ReaderSim.dll writes the reader SDK's class identifiers, so it must never replace
// a real installation: registration is allowed under Wine only, or with the explicit override
// READERSIM_ALLOW_REGISTER=1.
#pragma once

namespace readersim {

inline constexpr wchar_t kAllowRegisterVariable[] = L"READERSIM_ALLOW_REGISTER";

bool runningUnderWine();
// The decision itself: overrideValue is the variable's value, or nullptr when it is not set.
bool registrationAllowed(bool underWine, const wchar_t* overrideValue);
// The decision for this process.
bool registrationAllowedHere();

}  // namespace readersim
