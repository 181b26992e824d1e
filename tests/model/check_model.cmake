cmake_minimum_required(VERSION 3.25)
# Checks one configuration of the exchange's model (models/exchange.pml) with SPIN: generates
# the verifier, compiles it and searches every interleaving within the model's bounds.
#
#   cmake -DSPIN=<spin> -DCC=<c compiler> -DMODEL=<exchange.pml> -DWORK=<folder>
#         "-DDEFINES=<-DSCENARIO=... -D...>" [-DEXPECT=<regex>] [-DPAN_FLAGS=<flags>]
#         [-DOPTIMISE=<-O0|-O2>] [-DMEMORY=<megabytes>] -P check_model.cmake
#
# Two searches: with -l among PAN_FLAGS, for cycles that pass no progress label (a thread that
# runs for ever without a sleep; the verifier is built with -DNP); otherwise for safety errors
# (assertions, and ends in which a thread still waits unless -E). Without EXPECT the search must
# complete and find nothing. With it (a model with a fault put back), SPIN must find an error
# whose report matches EXPECT, and the counterexample it wrote must replay (a cycle's with the
# point where the cycle begins): the steps that lead to it are printed.
#
# OPTIMISE is the verifier's optimisation: -O2 costs the compiler half a minute on the Linux
# event's verifier and pays only in searches of millions of states (the default: -O0).
foreach(_required SPIN CC MODEL WORK DEFINES)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "check_model.cmake: ${_required} is not set")
  endif()
endforeach()
if(NOT DEFINED MEMORY)
  set(MEMORY 2048)
endif()
if(NOT DEFINED OPTIMISE)
  set(OPTIMISE -O0)
endif()
separate_arguments(_pan_flags UNIX_COMMAND "${PAN_FLAGS}")
if("-l" IN_LIST _pan_flags)
  set(_search -DNP)
else()
  set(_search -DSAFETY)
endif()
separate_arguments(_defines UNIX_COMMAND "${DEFINES}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(_model_name ${MODEL} NAME)
configure_file(${MODEL} ${WORK}/${_model_name} COPYONLY)

function(run_in_work what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _rc
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(step_output "${_out}${_err}" PARENT_SCOPE)
  set(step_rc "${_rc}" PARENT_SCOPE)
  if(NOT what STREQUAL "search" AND NOT _rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${_rc}):\n${_out}${_err}")
  endif()
endfunction()

run_in_work("generating the verifier" ${SPIN} ${_defines} -a ${_model_name})
# States stored whole but compressed.
run_in_work("compiling the verifier" ${CC} ${OPTIMISE} -w ${_search} -DCOLLAPSE -DMEMLIM=${MEMORY}
            -DVECTORSZ=4096 -o pan pan.c)
run_in_work("search" ./pan -m1000000 ${_pan_flags})
set(_report "${step_output}")
string(REGEX MATCH "State-vector [^\n]*\n[^\n]*states, stored[^\n]*" _size "${_report}")
string(REGEX MATCH "[0-9.]+\ttotal actual memory usage" _memory "${_report}")
string(REGEX MATCH "elapsed time [0-9.e+]+ seconds" _elapsed "${_report}")
string(REPLACE "\t" " MB " _memory "${_memory}")
set(_size "${_size}\n${_memory}, search ${_elapsed}")
string(REGEX MATCH "errors: ([0-9]+)" _ "${_report}")
set(_errors "${CMAKE_MATCH_1}")
if(_errors STREQUAL "")
  message(FATAL_ERROR "the search gave no verdict:\n${_report}")
endif()
if(_report MATCHES "max search depth too small|search not completed|out of memory")
  message(FATAL_ERROR "the search did not cover the whole model:\n${_report}")
endif()

if(NOT DEFINED EXPECT)
  if(NOT _errors EQUAL 0)
    run_in_work("replaying the counterexample" ${SPIN} ${_defines} -t -p ${_model_name})
    message(FATAL_ERROR "SPIN found an error:\n${_report}\nThe steps that lead to it:\n"
                        "${step_output}")
  endif()
  message(STATUS "no error in any interleaving: ${_size}")
  return()
endif()

if(_errors EQUAL 0)
  message(FATAL_ERROR "SPIN found no error, but the fault this model puts back must show:\n"
                      "${_report}")
endif()
if(NOT _report MATCHES "${EXPECT}")
  message(FATAL_ERROR "SPIN found another error than the one expected (${EXPECT}):\n${_report}")
endif()
set(_found "${CMAKE_MATCH_0}")
run_in_work("replaying the counterexample" ${SPIN} ${_defines} -t -p ${_model_name})
if(NOT step_output MATCHES "proc")
  message(FATAL_ERROR "the counterexample does not replay:\n${step_output}")
endif()
if(_report MATCHES "pan:[0-9]+: [a-z-]+ cycle" AND NOT step_output MATCHES "START OF CYCLE")
  message(FATAL_ERROR "the counterexample shows no cycle:\n${step_output}")
endif()
string(LENGTH "${step_output}" _length)
message(STATUS "the fault shows, as expected: ${_found}\n${_size}\n"
               "counterexample (${_length} characters of trail) in ${WORK}")
