# Installs the build tree into a fresh prefix, as a user would, and checks what lies there: the
# headers, libraries, packages, tool, manual page and documentation; binaries without debug
# information, which the component "debug" then adds beside them. The consumer tests build
# against this install. Arguments: BUILD_DIR, CONFIG, PREFIX, VERSION, READELF, PKG_CONFIG,
# WITH_TOOLS (ON/OFF).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})

include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)

set(problems "")
macro(problem message)
  string(APPEND problems "  ${message}\n")
endmacro()

run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG})
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
file(GLOB libdirs RELATIVE ${PREFIX} ${PREFIX}/lib ${PREFIX}/lib64 ${PREFIX}/lib/*-linux-gnu*)
list(GET libdirs 0 libdir)

set(expected
  include/zemcom/zemcom.h include/zemcom/zemcom_presence.h
  ${libdir}/libzemcom.so.${VERSION} ${libdir}/libzemcom_presence.so.${VERSION}
  ${libdir}/pkgconfig/zemcom.pc ${libdir}/pkgconfig/zemcom_presence.pc
  ${libdir}/cmake/zemcom/zemcomConfig.cmake ${libdir}/cmake/zemcom/zemcomConfigVersion.cmake
  share/doc/zemcom/LICENSE share/doc/zemcom/README.md share/doc/zemcom/CHANGELOG.md
  share/doc/zemcom/CONTRIBUTING.md share/doc/zemcom/docs/integration.md
  share/doc/zemcom/docs/threading.md
  share/doc/zemcom/examples/host/CMakeLists.txt share/doc/zemcom/examples/host/host.cpp
  share/doc/zemcom/examples/companion/Makefile share/doc/zemcom/examples/companion/companion.c
  share/doc/zemcom/examples/companion/example_thread.h)
set(binaries ${libdir}/libzemcom.so.${VERSION} ${libdir}/libzemcom_presence.so.${VERSION})
if(WITH_TOOLS)
  list(APPEND expected bin/zemcom-inspect share/man/man1/zemcom-inspect.1 bin/zemcom-sim
       ${libdir}/zemcom/zemcom-sim-engine.so share/man/man1/zemcom-sim.1
       libexec/zemcom/tarvex.exe share/doc/zemcom/docs/sim.md)
  list(APPEND binaries bin/zemcom-inspect bin/zemcom-sim ${libdir}/zemcom/zemcom-sim-engine.so)
endif()
foreach(file IN LISTS expected)
  if(NOT file IN_LIST installed)
    problem("missing: ${file}")
  endif()
endforeach()
# The companion's name is a link to zemcom-sim, which runs from the install as it is (it finds
# the installed library by its RPATH).
if(WITH_TOOLS)
  file(READ_SYMLINK ${PREFIX}/libexec/zemcom/tarvex.exe link)
  get_filename_component(target ${PREFIX}/libexec/zemcom/${link} REALPATH)
  get_filename_component(sim ${PREFIX}/bin/zemcom-sim REALPATH)
  if(NOT target STREQUAL sim)
    problem("libexec/zemcom/tarvex.exe leads to ${link}, not to bin/zemcom-sim")
  endif()
  # In objects of its own: no test ever touches the objects of the user who runs it. Help and
  # version open no object there; a run finds the engine and the library in the install.
  set(objects ${PREFIX}-objects)
  file(REMOVE_RECURSE ${objects})
  file(MAKE_DIRECTORY ${objects})
  set(ENV{ZEMCOM_OBJECTS_DIR} ${objects}/zemcom)
  foreach(flag --help --version)
    run_step("zemcom-sim ${flag}" ${PREFIX}/bin/zemcom-sim ${flag})
    run_step("zemcom-inspect ${flag}" ${PREFIX}/bin/zemcom-inspect ${flag})
  endforeach()
  if(EXISTS ${objects}/zemcom)
    problem("zemcom-sim or zemcom-inspect opened the objects for --help or --version")
  endif()
  execute_process(COMMAND ${PREFIX}/bin/zemcom-sim host --companion-wait 1
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 69)
    problem("the installed zemcom-sim host ended with ${rc}, not 69 (no companion):\n${out}${err}")
  endif()
  unset(ENV{ZEMCOM_OBJECTS_DIR})
  file(REMOVE_RECURSE ${objects})
endif()
foreach(file IN LISTS installed)
  if(file MATCHES "(^|/)\\.debug/")
    problem("installed without asking for it: ${file}")
  endif()
endforeach()

# Each binary carries no debug information, and a debug link to its debug file.
foreach(binary IN LISTS binaries)
  get_filename_component(name ${binary} NAME)
  run_step("readelf ${binary}" ${READELF} -S -W ${PREFIX}/${binary})
  if(step_output MATCHES "\\.debug_(info|line|str) ")
    problem("debug information in ${binary}")
  endif()
  if(NOT step_output MATCHES "\\.gnu_debuglink ")
    problem("no debug link in ${binary}")
  else()
    run_step("readelf ${binary}" ${READELF} --string-dump=.gnu_debuglink ${PREFIX}/${binary})
    if(NOT step_output MATCHES "${name}\\.debug")
      problem("${binary} links no ${name}.debug: ${step_output}")
    endif()
  endif()
endforeach()

# The debug component puts the debug information beside the binaries, where gdb looks.
run_step("install --component debug" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
         --config ${CONFIG} --component debug)
foreach(binary IN LISTS binaries)
  get_filename_component(dir ${binary} DIRECTORY)
  get_filename_component(name ${binary} NAME)
  set(debug_file ${PREFIX}/${dir}/.debug/${name}.debug)
  if(NOT EXISTS ${debug_file})
    problem("the debug component has no ${dir}/.debug/${name}.debug")
  elseif(CONFIG MATCHES "Debug|RelWithDebInfo")
    run_step("readelf ${debug_file}" ${READELF} -S -W ${debug_file})
    if(NOT step_output MATCHES "\\.debug_info ")
      problem("no debug information in ${debug_file}")
    endif()
  endif()
endforeach()

# Both pkg-config files, at the package's version; the presence library's brings the header
# folder of zemcom with it, not its library.
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${libdir}/pkgconfig)
foreach(module zemcom zemcom_presence)
  run_step("pkg-config --modversion ${module}" ${PKG_CONFIG} --modversion ${module})
  string(STRIP "${step_output}" module_version)
  if(NOT module_version STREQUAL VERSION)
    problem("${module}.pc has version ${module_version}, the package ${VERSION}")
  endif()
endforeach()
run_step("pkg-config zemcom_presence" ${PKG_CONFIG} --cflags --libs zemcom_presence)
if(NOT step_output MATCHES "-lzemcom_presence" OR step_output MATCHES "-lzemcom( |\n|$)" OR
   NOT step_output MATCHES "-I${PREFIX}/[^ ]*include ")
  problem("pkg-config --cflags --libs zemcom_presence gives: ${step_output}")
endif()

if(problems)
  message(FATAL_ERROR "the installed package in ${PREFIX} is not as it should be:\n${problems}")
endif()
