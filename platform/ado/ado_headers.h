// The Windows, ADO and ODBC declarations the stand-in is written against. mingw's adoint.h needs
// -fpermissive: every translation unit that includes this header gets it (see CMakeLists.txt).
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <adoid.h>
#include <adoint.h>
#include <sql.h>
#include <sqlext.h>
