# Writes (MODE=write) or checks (MODE=check) the block-layout document against the output of
# the generator. Arguments: GENERATOR, DOCUMENT, MODE.
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE generated RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()
if(MODE STREQUAL "write")
  file(WRITE ${DOCUMENT} "${generated}")
  return()
endif()
file(READ ${DOCUMENT} committed)
if(NOT committed STREQUAL generated)
  message(FATAL_ERROR "${DOCUMENT} differs from the header's layout; regenerate it with "
                      "`cmake --build --preset default --target update-block-layout`")
endif()
