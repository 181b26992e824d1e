# What the scripts of the installed-package tests share: run_step (cmake/run_step.cmake) and
# sanitize_flags, the compiler flags of the sanitizers the build uses (SANITIZE), which a
# consumer of a sanitized library must be built with too.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run_step.cmake)

set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags "-fsanitize=${SANITIZE}")
endif()
