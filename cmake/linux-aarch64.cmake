# Cross-building for 64-bit ARM Linux (Debian: g++-aarch64-linux-gnu); tests under qemu-user
# (Debian: qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZEMCOM_LINUX_TRIPLET aarch64-linux-gnu)
set(ZEMCOM_QEMU_USER qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
