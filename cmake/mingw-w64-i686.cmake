# 32-bit Windows (x86): the DLLs that 32-bit hosts load (Visual Basic 6, 32-bit Office, x86 .NET).
# Programs are large-address-aware: on 64-bit Windows a 32-bit process then has 4 GB of address
# space instead of 2 GB, which a million-row gallery needs. The .def files name the COM entry
# points undecorated, as Windows looks them up; on x86 they are __stdcall (DllRegisterServer@0),
# which the linker is told to resolve so.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VANTOR_TRIPLET i686-w64-mingw32)
set(VANTOR_ARCH x86)
set(VANTOR_ARCH_LINKER_FLAGS "-Wl,--large-address-aware -Wl,--enable-stdcall-fixup")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
