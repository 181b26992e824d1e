# Cross-building for Linux on another processor with Debian's cross compilers, shared by the
# toolchain files of each processor (linux-armhf.cmake, linux-aarch64.cmake), which set
# ZEMCOM_LINUX_TRIPLET and ZEMCOM_QEMU_USER first. The target's C library and headers are the
# ones that come with the cross compiler, in /usr/<triplet>. When qemu-user is installed, CTest
# runs the tests through it.
#
# Installed with the package (share/zemcom/toolchain/), the same files build a program of your
# own against it: find_package(zemcom) then finds the package that they came with.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${ZEMCOM_LINUX_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZEMCOM_LINUX_TRIPLET}-g++ REQUIRED)

set(ZEMCOM_TARGET_ROOT /usr/${ZEMCOM_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${ZEMCOM_TARGET_ROOT})
# An installed copy sits in <prefix>/share/zemcom/toolchain: its package is found as well.
get_filename_component(_zemcom_package_prefix ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
if(EXISTS ${_zemcom_package_prefix}/lib/cmake/zemcom/zemcomConfig.cmake)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_zemcom_package_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks at the target's packages only, never at the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${ZEMCOM_TARGET_ROOT}/lib/pkgconfig:${ZEMCOM_TARGET_ROOT}/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Tests and build-time test discovery run through qemu-user, which takes the target's dynamic
# loader and C library from the same folder.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZEMCOM_QEMU NAMES ${ZEMCOM_QEMU_USER} ${ZEMCOM_QEMU_USER}-static NO_CACHE)
  if(ZEMCOM_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEMCOM_QEMU} -L ${ZEMCOM_TARGET_ROOT})
  endif()
endif()
