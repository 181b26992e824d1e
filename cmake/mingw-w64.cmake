# Cross-building for Windows with mingw-w64, shared by the toolchain files of each processor
# (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake), which set ZEMCOM_MINGW_TRIPLET and
# ZEMCOM_WINE_LOADER first. Binaries link the compiler's runtime statically, so they run on a
# bare Windows or under wine without extra DLLs beside them. When wine is installed, CTest runs
# the tests through it.
#
# Installed with the package (share/zemcom/toolchain/), the same files build a program of your
# own against it: find_package(zemcom) then finds the package that they came with.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: std::thread and std::mutex come with it.
find_program(CMAKE_C_COMPILER NAMES ${ZEMCOM_MINGW_TRIPLET}-gcc-posix ${ZEMCOM_MINGW_TRIPLET}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZEMCOM_MINGW_TRIPLET}-g++-posix ${ZEMCOM_MINGW_TRIPLET}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZEMCOM_MINGW_TRIPLET}-windres)
find_program(CMAKE_OBJDUMP NAMES ${ZEMCOM_MINGW_TRIPLET}-objdump)
find_program(CMAKE_NM NAMES ${ZEMCOM_MINGW_TRIPLET}-nm)
find_program(CMAKE_DLLTOOL NAMES ${ZEMCOM_MINGW_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEMCOM_MINGW_TRIPLET})
# An installed copy sits in <prefix>/share/zemcom/toolchain: its package is found as well.
get_filename_component(_zemcom_package_prefix ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
if(EXISTS ${_zemcom_package_prefix}/lib/cmake/zemcom/zemcomConfig.cmake)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_zemcom_package_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into every binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests and build-time test discovery run through wine (see wine-run.sh), each in a private
# prefix inside the build tree.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZEMCOM_WINE NAMES ${ZEMCOM_WINE_LOADER} HINTS /usr/lib/wine /usr/lib64/wine NO_CACHE)
  if(ZEMCOM_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${ZEMCOM_WINE} ${CMAKE_BINARY_DIR}/wine)
  endif()
endif()
