# Shared part of the ARM toolchain files: compilers, the target's root under
# /usr/<triplet>, and qemu-user as the emulator that lets ctest and the
# GoogleTest discovery run the target's test programs on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${SOLVANE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SOLVANE_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${SOLVANE_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SOLVANE_QEMU} -L /usr/${SOLVANE_TRIPLET})
# The package's architecture and the folder of the target's shared libraries
# for dpkg-shlibdeps.
set(SOLVANE_TARGET_LIB_DIR /usr/${SOLVANE_TRIPLET}/lib)
