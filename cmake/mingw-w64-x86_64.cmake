# Cross-building for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix).
# Binaries link the compiler's runtime statically, so they run on a bare Windows or under wine
# without extra DLLs beside them. When wine64 is installed, CTest runs the tests through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEMCOM_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex come with it.
find_program(CMAKE_C_COMPILER NAMES ${ZEMCOM_MINGW_TRIPLET}-gcc-posix ${ZEMCOM_MINGW_TRIPLET}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZEMCOM_MINGW_TRIPLET}-g++-posix ${ZEMCOM_MINGW_TRIPLET}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZEMCOM_MINGW_TRIPLET}-windres)
find_program(CMAKE_OBJDUMP NAMES ${ZEMCOM_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEMCOM_MINGW_TRIPLET})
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
  find_program(ZEMCOM_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CACHE)
  if(ZEMCOM_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${ZEMCOM_WINE64} ${CMAKE_BINARY_DIR}/wine)
  endif()
endif()
