# Installs the build tree into a fresh prefix and builds a Windows program against it three
# ways: with the installed toolchain file and find_package, with the compiler's flags and the
# MinGW import libraries (-lZEMCOM), and with the MSVC import libraries (ZEMCOM.lib). Each
# program runs under wine with the DLLs beside it, as a user ships them.
#
# Arguments: BUILD_DIR, CONFIG, WORK_DIR, GENERATOR, TOOLCHAIN (file name), C_COMPILER,
# OBJDUMP, EXPORTS_FILE, EMULATOR ("|"-separated).
cmake_minimum_required(VERSION 3.25)
set(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PREFIX ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/generated)
string(REPLACE "|" ";" emulator "${EMULATOR}")

include(${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/run_step.cmake)

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG})
foreach(file bin/ZEMCOM.dll bin/zemcom_presence.dll lib/libZEMCOM.dll.a lib/ZEMCOM.lib
             lib/ZEMCOM.def lib/libzemcom_presence.dll.a lib/zemcom_presence.lib
             lib/zemcom_presence.def lib/pkgconfig/zemcom.pc lib/pkgconfig/zemcom_presence.pc
             include/zemcom/zemcom.h include/zemcom/zemcom_presence.h
             share/zemcom/toolchain/${TOOLCHAIN} share/zemcom/toolchain/wine-run.sh)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "the package lacks ${file}")
  endif()
endforeach()

file(STRINGS ${EXPORTS_FILE} exports)
list(LENGTH exports export_count)
set(list_text "")
foreach(name IN LISTS exports)
  string(APPEND list_text "ZEM_EXPORT(${name})\n")
endforeach()
file(WRITE ${WORK_DIR}/generated/all_exports.h "${list_text}")

function(run_consumer name executable)
  get_filename_component(dir ${executable} DIRECTORY)
  file(COPY ${PREFIX}/bin/ZEMCOM.dll ${PREFIX}/bin/zemcom_presence.dll DESTINATION ${dir})
  run_step("running ${name}" ${emulator} ${executable})
  if(NOT step_output MATCHES "consumer ok 10110012 entries ${export_count}")
    message(FATAL_ERROR "${name} printed: ${step_output}")
  endif()
  message(STATUS "${name}: ${step_output}")
endfunction()

# The installed toolchain file and find_package, nothing else.
set(build ${WORK_DIR}/cmake)
run_step("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build}
         -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG}
         -DCMAKE_TOOLCHAIN_FILE=${PREFIX}/share/zemcom/toolchain/${TOOLCHAIN}
         -DZEMCOM_EXPORT_LIST_DIR=${WORK_DIR}/generated -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_step("building the consumer" ${CMAKE_COMMAND} --build ${build})
run_consumer(find_package ${build}/consumer.exe)

# The compiler and its flags, with each kind of import library.
set(flags -std=c11 -Wall -Werror -I${PREFIX}/include -I${WORK_DIR}/generated)
file(MAKE_DIRECTORY ${WORK_DIR}/mingw ${WORK_DIR}/msvc)
run_step("linking with -lZEMCOM" ${C_COMPILER} ${flags} ${SOURCE_DIR}/consumer.c
         -o ${WORK_DIR}/mingw/consumer.exe -L${PREFIX}/lib -lZEMCOM -lzemcom_presence)
run_consumer(mingw_import_libraries ${WORK_DIR}/mingw/consumer.exe)
run_step("linking with ZEMCOM.lib" ${C_COMPILER} ${flags} ${SOURCE_DIR}/consumer.c
         -o ${WORK_DIR}/msvc/consumer.exe ${PREFIX}/lib/ZEMCOM.lib
         ${PREFIX}/lib/zemcom_presence.lib)
run_consumer(msvc_import_libraries ${WORK_DIR}/msvc/consumer.exe)

# A program that starts threads with -pthread needs the compiler's libwinpthread-1.dll, which no
# Windows system has; -static links it in, and then the program needs no DLL but the system's
# and the package's. Without it, wine ends the program at once, printing nothing under
# WINEDEBUG=-all, with exit status 53 (STATUS_DLL_NOT_FOUND): docs/windows.md says both.
file(MAKE_DIRECTORY ${WORK_DIR}/static ${WORK_DIR}/dynamic)
foreach(kind static dynamic)
  set(static_flag "")
  if(kind STREQUAL "static")
    set(static_flag -static)
  endif()
  run_step("linking threads.c with -pthread ${static_flag}" ${C_COMPILER} -std=c11 -Wall -Werror
           -pthread ${static_flag} -I${PREFIX}/include ${SOURCE_DIR}/threads.c
           -o ${WORK_DIR}/${kind}/threads.exe -L${PREFIX}/lib -lZEMCOM)
  file(COPY ${PREFIX}/bin/ZEMCOM.dll DESTINATION ${WORK_DIR}/${kind})
  run_step("the DLLs of threads.exe (${kind})" ${OBJDUMP} -p ${WORK_DIR}/${kind}/threads.exe)
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${step_output}")
  list(TRANSFORM imports REPLACE "DLL Name: " "")
  list(TRANSFORM imports TOLOWER)
  set(${kind}_imports ${imports})
endforeach()
list(REMOVE_ITEM static_imports kernel32.dll msvcrt.dll zemcom.dll)
if(static_imports)
  message(FATAL_ERROR "threads.exe linked with -static still needs: ${static_imports}")
endif()
if(NOT "libwinpthread-1.dll" IN_LIST dynamic_imports)
  message(FATAL_ERROR "threads.exe linked without -static needs no libwinpthread-1.dll: "
                      "${dynamic_imports}")
endif()
run_step("running threads.exe (static)" ${emulator} ${WORK_DIR}/static/threads.exe)
if(NOT step_output MATCHES "threads ok 10110012")
  message(FATAL_ERROR "threads.exe (static) printed: ${step_output}")
endif()
execute_process(COMMAND ${emulator} ${WORK_DIR}/dynamic/threads.exe
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 53 OR out)
  message(FATAL_ERROR "threads.exe without its libwinpthread-1.dll ended with ${rc} "
                      "(53 expected), printing: ${out}")
endif()
message(STATUS "threads.exe: static runs, without -static exit status ${rc}")
