# What every DLL of this project gets on Windows: exactly the listed exports, undecorated; a
# version resource; import libraries for MinGW (lib<NAME>.dll.a) and MSVC (<NAME>.lib) that map
# the names a 32-bit compiler emits for __stdcall functions (DLL_GetVersion@0) to those exports;
# and the .def file that lists them, installed beside the import libraries.
enable_language(RC)

# zemcom_windows_library(<target> NAME <file name without .dll> DESCRIPTION <text>
#                        EXPORTS <name>...)
function(zemcom_windows_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;DESCRIPTION" "EXPORTS")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME})

  # The export table: the .def file names the exports undecorated. --kill-at keeps them so
  # where the calling convention decorates them (__stdcall on 32-bit Windows); stdcall fix-up
  # matches the plain names with the decorated symbols.
  list(JOIN arg_EXPORTS "\n  " def_exports)
  file(CONFIGURE OUTPUT ${dir}/exports.def
       CONTENT "LIBRARY ${arg_NAME}\nEXPORTS\n  ${def_exports}\n" @ONLY)
  target_sources(${target} PRIVATE ${dir}/exports.def)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${arg_NAME} PREFIX "" SUFFIX ".dll")
  target_link_options(${target} PRIVATE
    -Wl,--kill-at -Wl,--enable-stdcall-fixup -Wl,--exclude-all-symbols -Wl,--no-undefined)

  # VERSIONINFO: file and product version, description.
  set(ZEMCOM_RC_NAME ${arg_NAME})
  set(ZEMCOM_RC_DESCRIPTION ${arg_DESCRIPTION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in ${dir}/version.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/version.rc)

  # The linker's own import library names the exports as they are (DLL_GetVersion), which a
  # 32-bit caller does not look for. Both import libraries are made from a .def file that gives
  # each export with its decoration, read from the compiled objects.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -DLIBRARY=${arg_NAME}.dll "-DEXPORTS=${arg_EXPORTS}"
            "-DOBJECTS=$<TARGET_OBJECTS:${target}>" -DDEF=${dir}/${arg_NAME}.def
            -DMINGW_IMPORT_LIBRARY=$<TARGET_LINKER_FILE:${target}>
            -DMSVC_IMPORT_LIBRARY=$<TARGET_FILE_DIR:${target}>/${arg_NAME}.lib
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_import_libraries.cmake
    VERBATIM)
  install(FILES ${dir}/${arg_NAME}.def $<TARGET_FILE_DIR:${target}>/${arg_NAME}.lib
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
