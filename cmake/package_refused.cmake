# Read by cpack for a build whose rasprint prints into a test sink.
message(FATAL_ERROR
  "this build's rasprint prints into '${CPACK_RASPRINT_PRINTER_DEVICE}', not a "
  "printer device: package a build configured with the package preset")
