# Cross-building for 32-bit ARM Linux, hard-float (Debian: g++-arm-linux-gnueabihf); tests
# under qemu-user (Debian: qemu-user).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZEMCOM_LINUX_TRIPLET arm-linux-gnueabihf)
set(ZEMCOM_QEMU_USER qemu-arm)
# GCC notes that the passing of some arguments changed in GCC 7.1; nothing is built here with
# an older one.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
