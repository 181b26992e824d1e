# What the scripts of the installed-package tests share: run_step runs a command, stops the
# script with its output when it fails, and leaves its standard output in `step_output`.
# sanitize_flags holds the compiler flags of the sanitizers the build uses (SANITIZE), which a
# consumer of a sanitized library must be built with too.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags "-fsanitize=${SANITIZE}")
endif()
