# Cross-compiles for Windows with mingw-w64; the built programs run under Wine. Included by the
# architecture's toolchain file (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake), which sets
# CMAKE_SYSTEM_PROCESSOR, VANTOR_TRIPLET, VANTOR_ARCH and (where it has any) VANTOR_ARCH_LINKER_FLAGS
# first.
set(CMAKE_SYSTEM_NAME Windows)

# The posix-thread variants: the win32-thread ones lack std::mutex and std::thread.
set(CMAKE_C_COMPILER ${VANTOR_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTOR_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTOR_TRIPLET}-windres)
set(VANTOR_WIDL ${VANTOR_TRIPLET}-widl)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTOR_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Fully static runtime: a dynamic one needs libwinpthread-1.dll, which a test prefix does not have.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${VANTOR_ARCH_LINKER_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${VANTOR_ARCH_LINKER_FLAGS}")

# Every built program runs through the build tree's own Wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine)
