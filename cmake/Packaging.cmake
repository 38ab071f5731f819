# The Debian package: 'cpack -G DEB' in a build for the real printer port
# (the package preset). It holds both programs, their man pages, the
# installed rasprint.cfg and the other profiles.
set(TOOLS_PACKAGE_MAINTAINER "packet-radio-tools maintainers <maintainers@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME packet-radio-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOOLS_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "fax page printer and mailbox upgrade for a packet-radio station")
set(CPACK_PACKAGE_DESCRIPTION
    "rasprint prints a received fax page, a headerless 1-bit raster of
640-pixel rows, on the printer port, wrapped in the printer's own control
sequences from rasprint.cfg; profiles for HP PCL 5 (installed), Epson
ESC/P2 and raw output are included. rasprint-preview shows a page as a
PBM image. mbxconv upgrades a station's mailbox store to layout 1.42.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the programs link (dpkg-shlibdeps, dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake)

# A build for a test sink would ship a rasprint that prints into a file of
# the build machine: cpack refuses it.
set(CPACK_RASPRINT_PRINTER_DEVICE ${RASPRINT_PRINTER_DEVICE})
if(NOT RASPRINT_PRINTER_DEVICE MATCHES "^/dev/")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_refused.cmake)
endif()

include(CPack)

# The package test builds the package itself, unpacks it into a scratch
# root and runs the programs from there.
if(RASPRINT_PRINTER_DEVICE MATCHES "^/dev/")
  enable_testing()
  add_test(NAME debian_package
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   ${RASPRINT_PRINTER_DEVICE} ${RASPRINT_DEFAULT_PROFILE})
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77)
endif()
