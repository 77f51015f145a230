# Dependencies of the Windows build (included by the root CMakeLists.txt when
# WIN32), where pkg-config and the Debian packages are not there.
#
# TurboJPEG: a static build of libjpeg-turbo under QM_TURBOJPEG_ROOT
# (include/turbojpeg.h, lib/libturbojpeg.a or lib/turbojpeg-static.lib), made
# by scripts/build-windows for the cross build, or by the user on Windows.
# It gets the target name that pkg-config gives it on Linux, so that the
# subsystems link one name on every system.
#
# GoogleTest: when cross-compiling there is no GoogleTest for the target, so
# it is built from Debian's source package (/usr/src/googletest) with the
# targets that find_package(GTest) would give.

set(QM_TURBOJPEG_ROOT "" CACHE PATH "Prefix of a static libjpeg-turbo build for Windows")
# Only there: the build machine's own TurboJPEG (Linux) must never be taken.
find_path(QM_TURBOJPEG_INCLUDE_DIR turbojpeg.h
  PATHS ${QM_TURBOJPEG_ROOT}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_library(QM_TURBOJPEG_LIBRARY NAMES libturbojpeg.a turbojpeg-static
  PATHS ${QM_TURBOJPEG_ROOT}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QM_TURBOJPEG_INCLUDE_DIR OR NOT QM_TURBOJPEG_LIBRARY)
  message(FATAL_ERROR "Static TurboJPEG not found: set QM_TURBOJPEG_ROOT to the prefix of a static "
                      "libjpeg-turbo build (scripts/build-windows makes one for the cross build)")
endif()
add_library(PkgConfig::TURBOJPEG STATIC IMPORTED)
set_target_properties(PkgConfig::TURBOJPEG PROPERTIES
  IMPORTED_LOCATION ${QM_TURBOJPEG_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${QM_TURBOJPEG_INCLUDE_DIR})

set(QM_GTEST_FROM_SOURCE OFF)
if(QM_BUILD_TESTS AND CMAKE_CROSSCOMPILING)
  set(QM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source tree")
  if(NOT EXISTS ${QM_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's source not found in ${QM_GTEST_SOURCE_DIR} (package googletest)")
  endif()
  set(QM_GTEST_FROM_SOURCE ON)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest uses Windows threads on Windows; winpthreads is not needed.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${QM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    # GoogleTest's own sources are not held to this project's warnings.
    target_compile_options(${lib} PRIVATE -w)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
  if(NOT TARGET GTest::GTest)
    add_library(GTest::GTest ALIAS gtest)
    add_library(GTest::Main ALIAS gtest_main)
  endif()
  set(GTest_FOUND TRUE)
endif()
