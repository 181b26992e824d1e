# Install helpers shared by the library, the presence library and the tools.

include(GNUInstallDirs)

# Installs the binary of `target` (already given to install(TARGETS) with `destination`, a path
# relative to the prefix) without its debug information, which goes into a file of its own:
# <destination>/.debug/<file name>.debug, where gdb finds it through the binary's debug link
# whatever the prefix. A plain install leaves the debug file out; the component "debug" adds it:
#   cmake --install <build> --prefix <prefix>
#   cmake --install <build> --prefix <prefix> --component debug
# Without objcopy the binary is installed as built.
function(zemcom_install_split_debug target destination)
  if(NOT CMAKE_OBJCOPY)
    return()
  endif()
  set(built $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${built} ${built}.debug
    VERBATIM)
  # Runs right after the install(TARGETS) rule of the same directory. The debug link names the
  # debug file and holds its checksum, so gdb never takes a debug file of another build.
  install(CODE "
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.gnu_debuglink --strip-debug
                            \"--add-gnu-debuglink=${built}.debug\" \"\${installed}\"
                    RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"removing the debug information of \${installed} failed: \${errors}\")
    endif()")
  install(FILES ${built}.debug DESTINATION ${destination}/.debug COMPONENT debug EXCLUDE_FROM_ALL)
endfunction()

# Writes and installs <name>.pc from cmake/<name>.pc.in. The file is relocatable: its prefix is
# found from where it lies (@ZEMCOM_PC_PREFIX_FROM_PCDIR@), so any --prefix works. Generator
# expressions in the template are expanded (the library's file name differs by platform).
function(zemcom_install_pkg_config name)
  file(RELATIVE_PATH ZEMCOM_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" ZEMCOM_PC_PREFIX_FROM_PCDIR "${ZEMCOM_PC_PREFIX_FROM_PCDIR}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.gen
    @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
    INPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc.gen)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
