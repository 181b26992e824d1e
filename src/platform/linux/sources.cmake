# The Linux backend: what src/library_targets.cmake adds to the core, the library's entry
# routine, and what the core links.
set(ZEMCOM_BACKEND_SOURCES
  creation_lock.cpp
  device_path.cpp
  diagnostics.cpp
  event.cpp
  executable_path.cpp
  fault_safe_read.cpp
  fixed_size_mapping.cpp
  folder_trust.cpp
  named_file.cpp
  named_mutex.cpp
  object_memory.cpp
  object_namespace.cpp
  objects_location.cpp
  process_id.cpp
  processes.cpp
  process_start.cpp
  sanitizer_sync.cpp
  search_folder.cpp
  shared_mapping.cpp
  sleep.cpp
  thread.cpp
  thread_stack.cpp
  trusted_walk.cpp
  window_presence.cpp)
list(TRANSFORM ZEMCOM_BACKEND_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
set(ZEMCOM_BACKEND_ENTRY ${CMAKE_CURRENT_LIST_DIR}/module_entry.cpp)
set(ZEMCOM_BACKEND_LIBRARIES Threads::Threads)
# The USDT probe macros of <sys/sdt.h> (Debian's systemtap-sdt-dev); needed at build time only,
# by the core and by whatever includes its journal's event points. The header is the same for
# every processor (macros that write a note section), so a cross build whose target root lacks
# it takes a copy of the build machine's, alone in a folder of the build tree: the folder that
# holds it there also holds the build machine's own C library headers.
find_path(ZEMCOM_SDT_INCLUDE_DIR sys/sdt.h)
if(NOT ZEMCOM_SDT_INCLUDE_DIR AND CMAKE_CROSSCOMPILING)
  file(GLOB _sdt_header /usr/include/sys/sdt.h /usr/include/*/sys/sdt.h)
  if(_sdt_header)
    list(GET _sdt_header 0 _sdt_header)
    get_filename_component(_sdt_folder ${_sdt_header} DIRECTORY)
    file(GLOB _sdt_files ${_sdt_folder}/sdt.h ${_sdt_folder}/sdt-config.h)
    file(COPY ${_sdt_files} DESTINATION ${PROJECT_BINARY_DIR}/sdt/sys)
    set(ZEMCOM_SDT_INCLUDE_DIR ${PROJECT_BINARY_DIR}/sdt CACHE PATH "Folder of sys/sdt.h" FORCE)
  endif()
endif()
if(NOT ZEMCOM_SDT_INCLUDE_DIR)
  message(FATAL_ERROR "No <sys/sdt.h> (Debian: apt-get install systemtap-sdt-dev), or name "
                      "its folder with -DZEMCOM_SDT_INCLUDE_DIR=<folder that holds sys/sdt.h>")
endif()
set(ZEMCOM_BACKEND_INCLUDE_DIRS ${ZEMCOM_SDT_INCLUDE_DIR})
