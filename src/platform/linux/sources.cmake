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
  open_diagnosis.cpp
  process_id.cpp
  processes.cpp
  process_start.cpp
  sanitizer_sync.cpp
  search_folder.cpp
  shared_mapping.cpp
  sleep.cpp
  thread.cpp
  trusted_walk.cpp
  window_presence.cpp)
list(TRANSFORM ZEMCOM_BACKEND_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
set(ZEMCOM_BACKEND_ENTRY ${CMAKE_CURRENT_LIST_DIR}/module_entry.cpp)
set(ZEMCOM_BACKEND_LIBRARIES Threads::Threads)
# The USDT probe macros of <sys/sdt.h> (Debian's systemtap-sdt-dev); needed at build time only.
find_path(ZEMCOM_SDT_INCLUDE_DIR sys/sdt.h REQUIRED)
