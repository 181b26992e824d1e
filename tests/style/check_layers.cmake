# Fails when an include in src/ runs from a lower layer up to a higher one, reaches into the
# other backend, or brings an operating-system header or test into the portable code.
#   cmake -DSOURCE_DIR=<repository> -P check_layers.cmake
#
# The layers, lowest first, and what each may include besides itself:
#   unicode   the UTF-8 / UTF-16 codec           nothing
#   platform  the thin platform layer            unicode
#   journal   the record of exchange events      platform unicode
#   state     the block, the instance, load      journal platform unicode
#   launcher  locating and starting              state journal platform unicode
#   exchange  the entry points and their logic   launcher state journal platform unicode
#   presence  the companion's window title       platform unicode
# A backend (platform/linux, platform/win32) is part of the platform layer; only it includes its
# own headers by their bare names and operating-system headers, and neither backend includes
# the other's. The portable code tests no operating system in #if either.
#
# platform/backend.h, the hooks a backend supplies, is the platform layer's own: only the
# sources of src/platform/ and its backends include it, never another layer, a tool, a test, a
# benchmark or an example (the build gives none of them the backend's folder either).
cmake_policy(VERSION 3.25)

set(allowed_unicode unicode)
set(allowed_platform platform unicode)
set(allowed_journal journal platform unicode)
set(allowed_state state journal platform unicode)
set(allowed_launcher launcher state journal platform unicode)
set(allowed_exchange exchange launcher state journal platform unicode)
set(allowed_presence presence platform unicode)
set(backends linux win32)

# The platform layer's hooks, by the name the sources include them by (or bare, with the folder
# on the include path).
set(backend_header_include "#[ \t]*include[ \t]+[\"<]((platform/)?backend\\.h)[\">]")

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
set(problems "")
set(checked 0)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" layer "${source}")
  if(NOT DEFINED allowed_${layer})
    string(APPEND problems "  ${source}: in no known layer\n")
    continue()
  endif()
  get_filename_component(folder "${source}" DIRECTORY)
  set(backend "")
  if(folder MATCHES "^platform/([^/]+)$")
    set(backend ${CMAKE_MATCH_1})
  endif()

  file(STRINGS ${SOURCE_DIR}/src/${source} lines REGEX "^[ \t]*#[ \t]*(include|if|elif)")
  foreach(line IN LISTS lines)
    math(EXPR checked "${checked} + 1")
    if(line MATCHES "#[ \t]*include[ \t]+\"([^\"]+)\"")
      set(header ${CMAKE_MATCH_1})
      if(NOT layer STREQUAL "platform" AND line MATCHES "${backend_header_include}")
        string(APPEND problems
               "  ${source}: ${layer} includes the platform layer's own ${header}\n")
      endif()
      if(header MATCHES "^([^/]+)/")
        set(target_layer ${CMAKE_MATCH_1})
        if(NOT target_layer IN_LIST allowed_${layer})
          string(APPEND problems "  ${source}: ${layer} includes ${header} (${target_layer})\n")
        endif()
        foreach(other IN LISTS backends)
          if(header MATCHES "^platform/${other}/" AND NOT backend STREQUAL other)
            string(APPEND problems "  ${source}: reaches into the ${other} backend (${header})\n")
          endif()
        endforeach()
      elseif(header MATCHES "^(native|probes)\\.h$" AND folder STREQUAL "platform")
        # The portable platform headers take the native records and the trace probes of the
        # backend in the build.
      elseif(NOT EXISTS ${SOURCE_DIR}/src/${folder}/${header})
        string(APPEND problems "  ${source}: ${header} names no file of its own folder\n")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]+<([^>]+)>")
      set(header ${CMAKE_MATCH_1})
      # Outside a backend: the C++ standard library and the public headers only.
      if(backend STREQUAL "" AND NOT header MATCHES "^zemcom/"
         AND (header MATCHES "[./]"))
        string(APPEND problems "  ${source}: portable code includes <${header}>\n")
      endif()
    elseif(backend STREQUAL "" AND line MATCHES "(_WIN32|WIN32|__linux__|__unix__|__APPLE__|_MSC_VER)")
      string(APPEND problems "  ${source}: portable code tests the operating system: ${line}\n")
    endif()
  endforeach()
endforeach()

# Outside src/: the tools, tests, benchmarks and examples reach the platform through its
# portable headers only.
file(GLOB_RECURSE others RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tests/*.h
     ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.c ${SOURCE_DIR}/bench/*.h
     ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/examples/*.h ${SOURCE_DIR}/examples/*.cpp
     ${SOURCE_DIR}/examples/*.c)
foreach(other IN LISTS others)
  file(STRINGS ${SOURCE_DIR}/${other} lines REGEX "${backend_header_include}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${backend_header_include}" _ "${line}")
    string(APPEND problems "  ${other}: includes the platform layer's own ${CMAKE_MATCH_1}\n")
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "includes against the layers of src/ (see tests/style/check_layers.cmake):\n"
                      "${problems}")
endif()
list(LENGTH sources count)
list(LENGTH others other_count)
message(STATUS "${count} sources, ${checked} includes and conditions within their layers; "
               "${other_count} sources outside src/ without the platform layer's backend.h")
