# scripts/install.sh, as an integrator runs it: builds the package without the tests in a
# build folder of its own and installs it. Checks that every part of the package is there and
# that nothing of the tests or benchmarks was built. Arguments: SOURCE_DIR, WORK_DIR.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)
# Started from another folder, with a relative prefix: the script resolves it where it was run.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND bash ${SOURCE_DIR}/scripts/install.sh --build-dir ${build} prefix
                WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/install.sh failed (${rc}):\n${out}\n${err}")
endif()

set(problems "")
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(file include/zemcom/zemcom.h include/zemcom/zemcom_presence.h
             lib/libzemcom.so lib/libzemcom_presence.so lib/cmake/zemcom/zemcomConfig.cmake
             lib/pkgconfig/zemcom.pc lib/pkgconfig/zemcom_presence.pc
             lib/zemcom/zemcom-sim-engine.so bin/zemcom-inspect bin/zemcom-sim
             libexec/zemcom/tarvex.exe share/man/man1/zemcom-inspect.1
             share/man/man1/zemcom-sim.1 share/doc/zemcom/docs/integration.md
             share/doc/zemcom/examples/host/host.cpp)
  if(NOT file IN_LIST installed)
    string(APPEND problems "  not installed: ${file}\n")
  endif()
endforeach()
file(GLOB_RECURSE built_tests ${build}/tests/*.cpp.o ${build}/bench/*.cpp.o)
if(built_tests)
  list(GET built_tests 0 first)
  string(APPEND problems "  tests or benchmarks were built: ${first}\n")
endif()
if(problems)
  message(FATAL_ERROR "scripts/install.sh did not install the package as it should:\n${problems}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
