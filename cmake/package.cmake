# The Debian package (make deb ARCH=armhf|arm64|amd64): solvaned and the
# register command spiWrite in the appliance's working folder
# /usr/bin/Solvane, a copyright file, dependencies computed from the binaries
# by dpkg-shlibdeps (cmake/package-depends.cmake, run by cpack).
install(TARGETS solvaned spiWrite RUNTIME DESTINATION bin/Solvane)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/copyright DESTINATION share/doc/solvaned
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Installing builds only what is installed, not the test programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(SOLVANE_MAINTAINER "Solvane developers <maintainers@solvane.invalid>" CACHE STRING "Package maintainer")
if(NOT SOLVANE_DEB_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE SOLVANE_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME solvaned)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SOLVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "timing daemon of the GNSS network time server")
set(CPACK_PACKAGE_DESCRIPTION
    "Follows the GNSS pulse per second, steers the oscillator, loads the time into\nthe FPGA, drives the front panel and publishes the device status; with the\nFPGA register command spiWrite.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SOLVANE_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/package-depends.cmake)
set(CPACK_SOLVANE_BINARY_DIR ${CMAKE_BINARY_DIR})
set(CPACK_SOLVANE_BINARIES ${CMAKE_BINARY_DIR}/bin/solvaned ${CMAKE_BINARY_DIR}/bin/spiWrite)
set(CPACK_SOLVANE_TARGET_LIB_DIR ${SOLVANE_TARGET_LIB_DIR})
include(CPack)
