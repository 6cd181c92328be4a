// The library's public classes: the one list that the class factories, registration, the type
// library's build tool and the tests take. A new class is one line of VANTOR_PUBLIC_CLASSES.
#pragma once
#include <windows.h>

#include "VantorSDK.h"

// CLASS(name, create, events), in the order of the type library: the coclass `name` as the IDL
// declares it (CLSID_name, its dual interface _name), the function in the class's own file that
// makes its objects (CreateObject<T>), and the address of its event interface's IID, or nullptr
// for a class without events. Its ProgID is the library's name and the class's.
#define VANTOR_PUBLIC_CLASSES(CLASS)                                        \
    CLASS(clsFPRegistration, CreateRegistration, &DIID___clsFPRegistration) \
    CLASS(clsFPDatabase, CreateDatabase, nullptr)                           \
    CLASS(clsFPVerification, CreateVerification, &DIID___clsFPVerification) \
    CLASS(clsFPDevice, CreateDevice, nullptr)                               \
    CLASS(clsFPImage, CreateImage, &DIID___clsFPImage)

namespace vantor {

// A public class as registration and clients meet it.
struct PublicClass {
    const wchar_t* name;
    const wchar_t* progId;
    const CLSID* clsid;
    const IID* dual;
    const IID* events;  // null for a class without events
};

#define VANTOR_PUBLIC_CLASS_ROW(name, create, events) \
    {L"" #name, L"VantorSDK." #name, &CLSID_##name, &IID__##name, events},
inline constexpr PublicClass kPublicClasses[] = {VANTOR_PUBLIC_CLASSES(VANTOR_PUBLIC_CLASS_ROW)};
#undef VANTOR_PUBLIC_CLASS_ROW

}  // namespace vantor
