# scripts/demo.sh --help prints its help without building or installing anything, and the help
# names every option of the demo host it passes on. The script runs alone in an empty tree, so
# any attempt to build or to install packages fails the test. Arguments: SCRIPT, DEMO_HOST,
# WORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/scripts)
file(COPY ${SCRIPT} DESTINATION ${WORK_DIR}/scripts)
get_filename_component(name ${SCRIPT} NAME)
foreach(flag --help -h)
  execute_process(COMMAND bash ${WORK_DIR}/scripts/${name} --frames 60 ${flag}
    RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0 OR errors)
    message(FATAL_ERROR "${name} ${flag} failed (${rc}):\n${help}\n${errors}")
  endif()
endforeach()
file(GLOB left RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
if(NOT left STREQUAL "scripts")
  message(FATAL_ERROR "${name} --help made ${left}")
endif()

# In objects of its own: no test touches the objects of the user who runs it.
file(MAKE_DIRECTORY ${WORK_DIR}/objects)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ZEMCOM_OBJECTS_DIR=${WORK_DIR}/objects/zemcom
                        ${DEMO_HOST} --help RESULT_VARIABLE rc OUTPUT_VARIABLE host_help)
string(REGEX MATCHALL "\n +--[a-z-]+" options "${host_help}")
set(missing "")
foreach(option IN LISTS options --user-objects "Exit status")
  string(STRIP "${option}" option)
  string(FIND "${help}" "${option}" at)
  if(at EQUAL -1)
    string(APPEND missing " ${option}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${name} --help does not name:${missing}\n${help}")
endif()
