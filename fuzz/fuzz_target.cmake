# libFuzzer targets. The fuzz preset compiles everything with clang's
# coverage and sanitizer instrumentation; each target links libFuzzer's own
# main. Every target is also a test that runs it briefly over a scratch copy
# of its seed corpus (fuzz/run), so the fuzz workflow is the smoke run.
set(TOOLS_FUZZ_SECONDS 45 CACHE STRING
    "How long the fuzz smoke test runs each target, in seconds")

enable_testing()

# add_fuzz_target(NAME SOURCES files... LIBRARIES libs... CORPUS dir)
function(add_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "CORPUS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${FUZZ_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${name}
           COMMAND bash ${PROJECT_SOURCE_DIR}/fuzz/run $<TARGET_FILE:${name}>
                   ${FUZZ_CORPUS} ${TOOLS_FUZZ_SECONDS})
  math(EXPR limit "${TOOLS_FUZZ_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()
