# The library's targets, each built from one list of sources. They are functions so that the
# fault tests (tests/reliability) build the same library once more, with kill points, from the
# same lists.
#
# Each folder of src/ above the codec is a static library of its own that links only the layer
# under it: the platform layer (the portable fronts and the one backend of the build), the
# journal over it, the state over the journal, the launcher over the state, the exchange over
# the launcher; zemcom_unicode, the codec, lies under them all and is built once. So a program
# links only the layers it uses. Only the platform layer has its backend's folder on its
# include path, so nothing else includes a backend header by its bare name (and backend.h stays
# inside src/platform/ by the layer check). The portable platform headers name two headers of
# the backend by their bare names (native.h, the native records that their classes hold;
# probes.h, the trace probes' macros): the layers above reach those through a folder of the
# build tree that holds a forwarding header for each and nothing else.

# zemcom_add_layer(<target> <layer under it> <source>...): a layer above the platform layer.
function(zemcom_add_layer target under)
  add_library(${target} STATIC ${ARGN})
  target_link_libraries(${target} PUBLIC ${under} PRIVATE zemcom_warnings)
endfunction()

# zemcom_add_core(<core> [LAYERS <prefix>] [DEFINITIONS <definition>...]
#                 [PLATFORM_SOURCES <source>...]): the layers <prefix>_platform, _journal,
# _state, _launcher and _exchange (<prefix> is <core> when not given) and <core>, which is all of
# them: everything but the exported functions and the entry routine, so that tests can create
# several library instances in one process. DEFINITIONS are compiled into every layer and
# whatever links one; PLATFORM_SOURCES are added to the platform layer.
function(zemcom_add_core core)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LAYERS" "DEFINITIONS;PLATFORM_SOURCES")
  set(src ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(prefix ${core})
  if(arg_LAYERS)
    set(prefix ${arg_LAYERS})
  endif()
  include(${src}/platform/${ZEMCOM_BACKEND}/sources.cmake)

  # The backend's headers that the portable platform headers include by their bare names, and
  # nothing else of its folder.
  set(backend_interface ${PROJECT_BINARY_DIR}/src/backend_interface)
  foreach(header native.h probes.h)
    file(CONFIGURE OUTPUT ${backend_interface}/${header} CONTENT
         "// Made by src/library_targets.cmake: the ${ZEMCOM_BACKEND} backend's ${header}.
#pragma once

#include \"platform/${ZEMCOM_BACKEND}/${header}\"
")
  endforeach()

  add_library(${prefix}_platform STATIC
    ${src}/platform/creation_lock.cpp
    ${src}/platform/event.cpp
    ${src}/platform/fault_safe_read.cpp
    ${src}/platform/named_mutex.cpp
    ${src}/platform/reason_text.cpp
    ${src}/platform/own_process_id.cpp
    ${src}/platform/shared_mapping.cpp
    ${src}/platform/sleep.cpp
    ${src}/platform/real_launch_seam.cpp
    ${src}/platform/window_presence.cpp
    ${ZEMCOM_BACKEND_SOURCES}
    ${arg_PLATFORM_SOURCES})
  target_include_directories(${prefix}_platform
    PUBLIC ${src} ${backend_interface} ${PROJECT_SOURCE_DIR}/include
    PRIVATE ${src}/platform/${ZEMCOM_BACKEND})
  # Headers of the system that the backend's own headers include (the trace probes' macros,
  # which probes.h brings to every layer that has event points).
  target_include_directories(${prefix}_platform SYSTEM PUBLIC ${ZEMCOM_BACKEND_INCLUDE_DIRS})
  target_compile_definitions(${prefix}_platform PUBLIC ZEMCOM_BUILDING_LIBRARY
                             ${arg_DEFINITIONS})
  target_link_libraries(${prefix}_platform PUBLIC zemcom_unicode ${ZEMCOM_BACKEND_LIBRARIES}
    PRIVATE zemcom_warnings)

  zemcom_add_layer(${prefix}_journal ${prefix}_platform
    ${src}/journal/journal.cpp
    ${src}/journal/journal_reader.cpp)
  zemcom_add_layer(${prefix}_state ${prefix}_journal
    ${src}/state/instance.cpp
    ${src}/state/command_tags.cpp
    ${src}/state/module.cpp
    ${src}/state/participation.cpp)
  zemcom_add_layer(${prefix}_launcher ${prefix}_state
    ${src}/launcher/companion_locator.cpp
    ${src}/launcher/companion_launcher.cpp)
  zemcom_add_layer(${prefix}_exchange ${prefix}_launcher
    ${src}/exchange/settings.cpp
    ${src}/exchange/paint_handshake.cpp
    ${src}/exchange/command_channel.cpp
    ${src}/exchange/companion_queries.cpp
    ${src}/exchange/click_details.cpp
    ${src}/exchange/host_notices.cpp
    ${src}/exchange/host_lifecycle.cpp
    ${src}/exchange/participant_roles.cpp)

  add_library(${core} INTERFACE)
  target_link_libraries(${core} INTERFACE ${prefix}_exchange)
endfunction()

# zemcom_add_library(<target> <core>): the shared library, the exported functions and the
# entry routine over <core>.
function(zemcom_add_library target core)
  set(src ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  include(${src}/platform/${ZEMCOM_BACKEND}/sources.cmake)
  add_library(${target} SHARED
    ${src}/exchange/settings_exports.cpp
    ${src}/exchange/paint_exports.cpp
    ${src}/exchange/command_exports.cpp
    ${src}/exchange/query_exports.cpp
    ${src}/exchange/host_exports.cpp
    ${ZEMCOM_BACKEND_ENTRY})
  target_link_libraries(${target} PRIVATE ${core} zemcom_warnings)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:include>)
endfunction()
