# Writes the decorated .def file of a DLL and its two import libraries (run after the DLL is
# linked). For each export the compiled objects hold exactly one symbol: NAME, or on 32-bit
# Windows _NAME (cdecl) or _NAME@BYTES (__stdcall). dlltool --kill-at makes import entries
# that callers reach by the decorated symbol and that import the undecorated name.
#
# Arguments: NM, DLLTOOL, LIBRARY (file name), EXPORTS (list), OBJECTS (list), DEF,
# MINGW_IMPORT_LIBRARY, MSVC_IMPORT_LIBRARY.
set(symbols "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} -g --defined-only ${object} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]+ T [^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* T " "" symbol "${line}")
    list(APPEND symbols ${symbol})
  endforeach()
endforeach()

set(def "LIBRARY ${LIBRARY}\nEXPORTS\n")
foreach(name IN LISTS EXPORTS)
  set(found "")
  foreach(symbol IN LISTS symbols)
    if(symbol MATCHES "^_?(${name}(@[0-9]+)?)$")
      list(APPEND found ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${LIBRARY}: export ${name} is defined ${count} times in the objects "
                        "(${found})")
  endif()
  string(APPEND def "  ${found}\n")
endforeach()
file(WRITE ${DEF} "${def}")

foreach(library ${MINGW_IMPORT_LIBRARY} ${MSVC_IMPORT_LIBRARY})
  execute_process(COMMAND ${DLLTOOL} --kill-at -d ${DEF} -D ${LIBRARY} -l ${library}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${DLLTOOL} failed for ${library}: ${err}")
  endif()
endforeach()
