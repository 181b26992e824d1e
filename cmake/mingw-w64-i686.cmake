# Cross-building for 32-bit Windows with mingw-w64 (Debian: g++-mingw-w64-i686-posix); tests
# under 32-bit wine (Debian: wine32:i386) in a 32-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZEMCOM_MINGW_TRIPLET i686-w64-mingw32)
set(ZEMCOM_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
