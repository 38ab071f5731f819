# tools_script_test(NAME <name> SCRIPT <script> [ARGS <arg>...]
#                   [INSTALLED] [SKIPPABLE] [ENVIRONMENT <var=value>...])
#
# A shell test of the tools, run by bash from the source tree. INSTALLED:
# it runs the programs as installed into the staging prefix, which the
# "installed" fixture fills first. SKIPPABLE: it may find the machine
# without what it needs (root, a tool, a server) and exit 77, which CTest
# then counts as skipped, not failed.
function(tools_script_test)
  cmake_parse_arguments(PARSE_ARGV 0 test "INSTALLED;SKIPPABLE"
                        "NAME;SCRIPT" "ARGS;ENVIRONMENT")
  if(NOT test_NAME OR NOT test_SCRIPT)
    message(FATAL_ERROR "tools_script_test needs NAME and SCRIPT")
  endif()
  add_test(NAME ${test_NAME}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${test_SCRIPT} ${test_ARGS})
  if(test_INSTALLED)
    set_tests_properties(${test_NAME} PROPERTIES FIXTURES_REQUIRED installed)
  endif()
  if(test_SKIPPABLE)
    set_tests_properties(${test_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(test_ENVIRONMENT)
    set_tests_properties(${test_NAME} PROPERTIES ENVIRONMENT
                         "${test_ENVIRONMENT}")
  endif()
endfunction()
