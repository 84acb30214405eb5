# Cross build for the board's 32-bit userland with Debian's cross compilers
# (g++-arm-linux-gnueabihf). 64-bit time_t and file offsets, so every time
# in the daemon runs past 2038-01-19 03:14:07 UTC.
set(SOLVANE_TRIPLET arm-linux-gnueabihf)
set(SOLVANE_DEB_ARCH armhf)
set(SOLVANE_QEMU qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
