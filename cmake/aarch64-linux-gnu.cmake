# Cross-compiles for 64-bit Arm Linux with Debian's aarch64-linux-gnu
# toolchain (g++-aarch64-linux-gnu), against the arm64 libraries of a
# multiarch Debian (dpkg --add-architecture arm64: libxcb1-dev:arm64 and the
# like, in /usr/lib/aarch64-linux-gnu).
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# scripts/prebuild uses it inside its Debian 11 root, for the linux-arm64
# binaries.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Multiarch keeps the arm64 libraries, their .pc files and CMake packages
# in their own folders of the one system: no sysroot is needed, only that
# pkg-config reads the arm64 .pc files and never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The build machine cannot run the test programs; gtest_discover_tests lists
# their tests when ctest runs under an emulator, not after each link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
