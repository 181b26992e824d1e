# scripts/install.sh, as an integrator runs it: builds the package without the tests in a
# build folder of its own and installs it. Checks that every part of the package is there and
# that nothing of the tests or benchmarks was built. Arguments: SOURCE_DIR, WORK_DIR, and
# PACKAGE: empty for the Linux package, --windows or --windows32.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)
# Started from another folder, with a relative prefix: the script resolves it where it was run.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND bash ${SOURCE_DIR}/scripts/install.sh ${PACKAGE} --build-dir ${build} prefix
                WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/install.sh failed (${rc}):\n${out}\n${err}")
endif()

set(problems "")
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
set(expected include/zemcom/zemcom.h include/zemcom/zemcom_presence.h
             lib/cmake/zemcom/zemcomConfig.cmake lib/pkgconfig/zemcom.pc
             lib/pkgconfig/zemcom_presence.pc share/doc/zemcom/docs/integration.md
             share/doc/zemcom/examples/host/host.cpp)
if(PACKAGE)
  list(APPEND expected bin/ZEMCOM.dll bin/zemcom_presence.dll bin/zemcom-inspect.exe
       lib/libZEMCOM.dll.a lib/ZEMCOM.lib
       share/zemcom/toolchain/mingw-w64.cmake)
else()
  list(APPEND expected lib/libzemcom.so lib/libzemcom_presence.so lib/zemcom/zemcom-sim-engine.so
       bin/zemcom-inspect bin/zemcom-sim libexec/zemcom/tarvex.exe
       share/man/man1/zemcom-inspect.1 share/man/man1/zemcom-sim.1)
endif()
foreach(file IN LISTS expected)
  if(NOT file IN_LIST installed)
    string(APPEND problems "  not installed: ${file}\n")
  endif()
endforeach()
file(GLOB_RECURSE built_tests ${build}/tests/*.o ${build}/tests/*.obj ${build}/bench/*.o)
if(built_tests)
  list(GET built_tests 0 first)
  string(APPEND problems "  tests or benchmarks were built: ${first}\n")
endif()
if(problems)
  message(FATAL_ERROR "scripts/install.sh did not install the package as it should:\n${problems}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
