# Cross build for a 64-bit ARM userland with Debian's cross compilers
# (g++-aarch64-linux-gnu).
set(SOLVANE_TRIPLET aarch64-linux-gnu)
set(SOLVANE_DEB_ARCH arm64)
set(SOLVANE_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
