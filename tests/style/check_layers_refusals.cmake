# The layer check refuses what it should: over a small tree of its own for each case, with one
# planted include, it fails for each place outside src/platform/ that includes the platform
# layer's backend.h and passes for the platform layer itself.
#   cmake -DCHECK=<check_layers.cmake> -DWORK_DIR=<scratch folder> -P check_layers_refusals.cmake
cmake_policy(VERSION 3.25)

# <file of the tree>|<include line>|pass or refuse
set(cases
  "src/platform/event.cpp|#include \"platform/backend.h\"|pass"
  "src/platform/linux/event.cpp|#include \"platform/backend.h\"|pass"
  "src/state/instance.cpp|#include \"platform/backend.h\"|refuse"
  "src/exchange/paint_handshake.cpp|#include \"platform/backend.h\"|refuse"
  "src/presence/presence_exports.cpp|  #  include \"platform/backend.h\"|refuse"
  "tools/inspect/block_source.cpp|#include \"platform/backend.h\"|refuse"
  "tests/unit/event_test.cpp|#include \"platform/backend.h\"|refuse"
  "tests/support/launch_support.h|#include <platform/backend.h>|refuse"
  "bench/platform_bench.cpp|#include \"backend.h\"|refuse"
  "examples/host/host.cpp|#include \"platform/backend.h\"|refuse")

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 include)
  list(GET fields 2 expected)
  # The check names the sources of src/ from there.
  string(REGEX REPLACE "^src/" "" shown "${file}")
  math(EXPR index "${index} + 1")
  set(tree ${WORK_DIR}/case_${index})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/src/platform/backend.h "#pragma once\n")
  file(WRITE ${tree}/${file} "${include}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "pass" AND NOT rc EQUAL 0)
    string(APPEND failures "  ${file} with '${include}': refused, should pass:\n${err}\n")
  elseif(expected STREQUAL "refuse")
    if(rc EQUAL 0)
      string(APPEND failures "  ${file} with '${include}': passed, should be refused\n")
    elseif(NOT err MATCHES "  ${shown}: [^\n]*platform layer's own")
      string(APPEND failures "  ${file} with '${include}': refused for another reason:\n${err}\n")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

if(failures)
  message(FATAL_ERROR "the layer check judged a planted include wrongly:\n${failures}")
endif()
list(LENGTH cases count)
message(STATUS "${count} planted includes judged as expected")
