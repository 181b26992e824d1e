# The library's targets, each built from one list of sources. They are functions so that the
# fault tests (tests/reliability) build the same library once more, with kill points, from the
# same lists.

# zemcom_add_core(<target> [<more sources>...]): everything but the exported functions and the
# entry routine, so that tests can create several library instances in one process.
function(zemcom_add_core target)
  set(src ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  include(${src}/platform/${ZEMCOM_BACKEND}/sources.cmake)
  add_library(${target} STATIC
    ${src}/state/instance.cpp
    ${src}/state/command_tags.cpp
    ${src}/state/module.cpp
    ${src}/state/participation.cpp
    ${src}/journal/journal.cpp
    ${src}/journal/journal_reader.cpp
    ${src}/exchange/settings.cpp
    ${src}/exchange/paint_handshake.cpp
    ${src}/exchange/command_channel.cpp
    ${src}/exchange/companion_queries.cpp
    ${src}/exchange/click_details.cpp
    ${src}/exchange/host_notices.cpp
    ${src}/exchange/host_lifecycle.cpp
    ${src}/exchange/participant_roles.cpp
    ${src}/launcher/companion_locator.cpp
    ${src}/launcher/companion_launcher.cpp
    ${src}/platform/creation_lock.cpp
    ${src}/platform/event.cpp
    ${src}/platform/named_mutex.cpp
    ${src}/platform/namespace_opening.cpp
    ${src}/platform/own_process_id.cpp
    ${src}/platform/shared_mapping.cpp
    ${src}/platform/sleep.cpp
    ${src}/platform/real_launch_seam.cpp
    ${src}/platform/window_presence.cpp
    ${ZEMCOM_BACKEND_SOURCES}
    ${ARGN})
  target_include_directories(${target} PUBLIC
    ${src} ${src}/platform/${ZEMCOM_BACKEND} ${PROJECT_SOURCE_DIR}/include)
  # Headers of the system that the backend's own headers include (the trace probes' macros).
  target_include_directories(${target} SYSTEM PUBLIC ${ZEMCOM_BACKEND_INCLUDE_DIRS})
  target_compile_definitions(${target} PUBLIC ZEMCOM_BUILDING_LIBRARY)
  target_link_libraries(${target} PUBLIC zemcom_unicode ${ZEMCOM_BACKEND_LIBRARIES}
    PRIVATE zemcom_warnings)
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
