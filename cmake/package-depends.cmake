# Run by cpack (CPACK_PROJECT_CONFIG_FILE): the package's Depends from its
# binaries. dpkg-shlibdeps runs in a scratch folder with a minimal
# debian/control; for a cross build it is pointed at the cross compilers' copy
# of the target's libraries. Debian's cross library packages name the
# target's packages arch-qualified ("libc6:armhf") or by their cross name
# ("libgcc-s1-armhf-cross"); inside a package of that architecture these are
# plain "libc6" and "libgcc-s1".
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(scratch "${CPACK_SOLVANE_BINARY_DIR}/shlibdeps")
file(REMOVE_RECURSE "${scratch}")
file(WRITE "${scratch}/debian/control" "Source: solvane\n\nPackage: solvaned\nArchitecture: any\n")
set(search)
if(CPACK_SOLVANE_TARGET_LIB_DIR)
  set(search "-l${CPACK_SOLVANE_TARGET_LIB_DIR}")
endif()
execute_process(COMMAND dpkg-shlibdeps -O ${search} ${CPACK_SOLVANE_BINARIES}
                WORKING_DIRECTORY "${scratch}" OUTPUT_VARIABLE output RESULT_VARIABLE result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT output MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${result}): ${output}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${output}")
string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
string(REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" depends "${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
file(REMOVE_RECURSE "${scratch}")
