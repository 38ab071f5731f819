# A Debian package is compiled and linked with the flags that Debian asks of
# every package, as dpkg-buildflags gives them with all hardening features:
# fortify, stack protector, format security, PIE, relro and bindnow.
# Included before the targets are made, so that every target gets them.
option(TOOLS_DEBIAN_BUILDFLAGS "Compile and link with dpkg-buildflags (hardening=+all)" OFF)
if(TOOLS_DEBIAN_BUILDFLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run in the source directory: its -ffile-prefix-map takes the working
    # directory out of the debugging information.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind}: ${status}")
    endif()
  endforeach()
  message(STATUS "Debian build flags: ${debian_CPPFLAGS} ${debian_CXXFLAGS} ${debian_LDFLAGS}")
  set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
  set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} ${debian_LDFLAGS}")
  # Position-independent executables, whatever the compiler's default.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
