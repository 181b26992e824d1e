# Fails when a test's name shows bytes or an index instead of its case: a parameterised test
# must be named by its name generator (INSTANTIATE_TEST_SUITE_P's last argument), and its
# discovery must leave the parameter's printed value out of the name (NO_PRETTY_VALUES), which
# would otherwise add "# GetParam() = <the bytes>" to every ctest line. Arguments: CTEST,
# BUILD_DIR.
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${rc}):\n${errors}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" lines "${listing}")
set(unreadable "")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
  math(EXPR count "${count} + 1")
  if(name MATCHES "GetParam|TypeParam|#" OR name MATCHES "/[0-9]+$" OR name MATCHES "/[0-9]+\\.")
    string(APPEND unreadable "  ${name}\n")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "ctest -N listed no tests:\n${listing}")
endif()
if(unreadable)
  message(FATAL_ERROR "tests named by bytes or an index, not by their case:\n${unreadable}")
endif()
message(STATUS "${count} test names name their case")
