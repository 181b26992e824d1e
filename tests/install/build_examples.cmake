# Builds the examples as their users would, from the copies installed with the package in
# PREFIX: the host with CMake's find_package, the companion with its Makefile over pkg-config.
# Then lays them out as a device would: the companion as tarvex.exe in the host's folder, where
# the library's search finds it. Arguments: PREFIX, CONFIG, WORK_DIR, GENERATOR, C_COMPILER,
# CXX_COMPILER, MAKE, SANITIZE (may be empty).
#
# For Windows, also: BUILD_DIR, the build tree that is installed into PREFIX first; TOOLCHAIN,
# the toolchain file installed with the package, which alone finds the compilers and the
# package; PKG_CONFIG, the cross pkg-config of the target (<triplet>-pkg-config). The programs
# then get their .exe and the package's DLLs beside them, as a user ships them.
set(EXAMPLES ${PREFIX}/share/doc/zemcom/examples)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/companion ${WORK_DIR}/run)

include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)

if(BUILD_DIR)
  file(REMOVE_RECURSE ${PREFIX})
  run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${CONFIG})
endif()

if(TOOLCHAIN)
  # Its linker flags stay as it sets them: the compiler's runtime linked in statically.
  set(find_the_package -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  # No RPATH on Windows: the loader looks beside the program.
  set(make_for_target PKG_CONFIG=${PKG_CONFIG} EXE=.exe RPATH=)
  set(exe .exe)
else()
  set(find_the_package -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
  set(make_for_target "")
  set(exe "")
endif()

run_step("configuring the example host" ${CMAKE_COMMAND} -S ${EXAMPLES}/host -B ${WORK_DIR}/host
         -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG} ${find_the_package}
         -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
         "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror ${sanitize_flags}")
run_step("building the example host" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)

file(GLOB pc_files ${PREFIX}/*/pkgconfig/zemcom.pc ${PREFIX}/*/*/pkgconfig/zemcom.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run_step("building the example companion" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
         ${MAKE} -f ${EXAMPLES}/companion/Makefile -C ${WORK_DIR}/companion CC=${C_COMPILER}
         ${make_for_target} "CFLAGS=-O2 -g -Werror ${sanitize_flags}"
         "LDFLAGS=${sanitize_flags}")

file(COPY ${WORK_DIR}/host/host${exe} DESTINATION ${WORK_DIR}/run)
file(COPY_FILE ${WORK_DIR}/companion/companion${exe} ${WORK_DIR}/run/tarvex.exe)
if(TOOLCHAIN)
  file(GLOB dlls ${PREFIX}/bin/*.dll)
  file(COPY ${dlls} DESTINATION ${WORK_DIR}/run)
endif()
