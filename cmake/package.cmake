# The Debian package (make deb ARCH=armhf|arm64|amd64): solvaned and the
# register command spiWrite in the appliance's working folder
# /usr/bin/Solvane, their manual pages, the changelog, the copyright file,
# the package checker's overrides, dependencies computed from the binaries
# by dpkg-shlibdeps (cmake/package-depends.cmake, run by cpack).
install(TARGETS solvaned spiWrite RUNTIME DESTINATION bin/Solvane)
set(SOLVANE_DATA_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/copyright DESTINATION share/doc/solvaned
        PERMISSIONS ${SOLVANE_DATA_PERMISSIONS})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/lintian-overrides DESTINATION share/lintian/overrides
        RENAME solvaned PERMISSIONS ${SOLVANE_DATA_PERMISSIONS})

# Debian keeps changelogs and manual pages gzipped at the highest level,
# without the name and time stamp in the gzip header (reproducible). Made
# when CMake configures, and again when a source changes.
function(solvane_gzip source destination)
  get_filename_component(name ${source} NAME)
  set(gzipped ${CMAKE_BINARY_DIR}/package-docs/${name}.gz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-docs)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${gzipped} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed: ${result}")
  endif()
  install(FILES ${gzipped} DESTINATION ${destination} PERMISSIONS ${SOLVANE_DATA_PERMISSIONS})
endfunction()
# A package built from this tree is native (version without a Debian
# revision): its changelog is changelog.gz.
solvane_gzip(${CMAKE_SOURCE_DIR}/cmake/changelog share/doc/solvaned)
solvane_gzip(${CMAKE_SOURCE_DIR}/docs/man/solvaned.8 share/man/man8)
solvane_gzip(${CMAKE_SOURCE_DIR}/docs/man/spiWrite.8 share/man/man8)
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
