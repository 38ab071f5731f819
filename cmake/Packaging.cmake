# The Debian package: 'cpack -G DEB' in a build for the real printer port
# (the package preset). It holds both programs, their man pages, the
# installed rasprint.cfg and rasprint.printer and the other profiles.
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
640-pixel rows, on the printer named in /etc/rasprint/rasprint.printer
(a parallel or USB port, or a CUPS queue), wrapped in the printer's own
control sequences from /etc/rasprint/rasprint.cfg; profiles for HP PCL 5
(installed), Epson ESC/P2 and raw output are included. rasprint-preview
shows a page as a PBM image. mbxconv upgrades a station's mailbox store
to layout 1.42.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the programs link (dpkg-shlibdeps, dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# rasprint loads libcups only to print to a CUPS queue, at run time, where
# dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcups2)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_docs.cmake)

# The files an administrator edits are conffiles: dpkg keeps their changes
# on upgrade. Written with the mode 0644 that dpkg expects.
set(TOOLS_CONFFILES ${PROJECT_BINARY_DIR}/conffiles)
file(WRITE ${TOOLS_CONFFILES}
     "${RASPRINT_CONFIG_DIR}/rasprint.cfg\n${RASPRINT_CONFIG_DIR}/rasprint.printer\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TOOLS_CONFFILES})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A build for a test sink would ship a rasprint that prints into a file of
# the build machine, and one with its configuration under /usr would have
# conffiles outside /etc: cpack refuses both.
if(NOT RASPRINT_PRINTER_DEVICE MATCHES "^/dev/")
  set(CPACK_REFUSAL "this build's rasprint prints into '${RASPRINT_PRINTER_DEVICE}', not a printer device")
elseif(NOT RASPRINT_CONFIG_DIR MATCHES "^/etc/")
  set(CPACK_REFUSAL "this build keeps rasprint's configuration in '${RASPRINT_CONFIG_DIR}', not under /etc")
endif()
if(DEFINED CPACK_REFUSAL)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_refused.cmake)
endif()

# The copyright file (machine-readable) goes with every install; the Debian
# changelog, compressed by compress_docs.cmake, and the lintian overrides
# only with a build that can be packaged.
set(TOOLS_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/packet-radio-tools)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${TOOLS_DOCDIR})
if(NOT DEFINED CPACK_REFUSAL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/changelog DESTINATION ${TOOLS_DOCDIR}
          RENAME changelog.Debian)
  # The lintian tags that do not apply to this package, each with its reason.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME packet-radio-tools)
endif()

include(CPack)

# The package test builds the package itself, unpacks it into a scratch
# root and runs the programs from there.
if(NOT DEFINED CPACK_REFUSAL)
  enable_testing()
  add_test(NAME debian_package
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   ${RASPRINT_PRINTER_DEVICE} ${RASPRINT_DEFAULT_PROFILE})
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77)
endif()
