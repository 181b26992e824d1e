# The Win32 backend: what src/library_targets.cmake adds to the core, the library's entry
# routine (DllMain), and what the core links.
set(ZEMCOM_BACKEND_SOURCES
  creation_lock.cpp
  device_path.cpp
  diagnostics.cpp
  event.cpp
  executable_path.cpp
  fault_safe_read.cpp
  named_mutex.cpp
  object_name.cpp
  object_namespace.cpp
  open_failure.cpp
  process_id.cpp
  processes.cpp
  process_start.cpp
  search_folder.cpp
  shared_mapping.cpp
  sleep.cpp
  thread.cpp
  thread_stack.cpp
  window_presence.cpp)
list(TRANSFORM ZEMCOM_BACKEND_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
set(ZEMCOM_BACKEND_ENTRY ${CMAKE_CURRENT_LIST_DIR}/module_entry.cpp)
# The announced window is a real window: user32 for it and for finding windows by title.
set(ZEMCOM_BACKEND_LIBRARIES user32)
set(ZEMCOM_BACKEND_INCLUDE_DIRS "")
