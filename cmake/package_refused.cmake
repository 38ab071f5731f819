# Read by cpack for a build that is not for a real station (see Packaging.cmake).
message(FATAL_ERROR "${CPACK_REFUSAL}: package a build configured with the package preset")
