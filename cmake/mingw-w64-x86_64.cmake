# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX-threads
# variant: node-addon-api needs std::mutex, which the win32-threads compilers
# of mingw-w64 10 lack).
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Programs are linked fully static, so that a test program or the module needs
# no MinGW runtime DLL beside it, only the DLLs that come with Windows.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QM_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${QM_MINGW_PREFIX}-dlltool)
# libjpeg-turbo's SIMD code is assembled by nasm into win64 objects.
set(CMAKE_ASM_NASM_OBJECT_FORMAT win64)

set(CMAKE_FIND_ROOT_PATH /usr/${QM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# Headers are found by explicit paths in this project (node_modules, the
# TurboJPEG prefix), outside the MinGW root; libraries only inside it.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine, unless the caller names another runner
# (scripts/build-windows passes test/windows/wine-run, which keeps a private
# wine prefix).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QM_WINE NAMES wine wine64 PATHS /usr/lib/wine)
  if(QM_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QM_WINE})
  endif()
endif()
