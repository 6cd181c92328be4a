# 64-bit Windows (x64): the DLLs that 64-bit hosts load.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANTOR_TRIPLET x86_64-w64-mingw32)
set(VANTOR_ARCH x64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
