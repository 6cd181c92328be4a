// The one translation unit of the library that defines ADO's class and interface identifiers.
#include <windows.h>
#include <initguid.h>
#include <adoid.h>
