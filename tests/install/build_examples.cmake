# Builds the examples as their users would, from the copies installed with the package in
# PREFIX: the host with CMake's find_package, the companion with its Makefile over pkg-config.
# Then lays them out as a device would: the companion as tarvex.exe in the host's folder, where
# the library's search finds it. Arguments: PREFIX, CONFIG, WORK_DIR, GENERATOR, C_COMPILER,
# CXX_COMPILER, MAKE, SANITIZE (may be empty).
set(EXAMPLES ${PREFIX}/share/doc/zemcom/examples)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/companion ${WORK_DIR}/run)

include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)


run_step("configuring the example host" ${CMAKE_COMMAND} -S ${EXAMPLES}/host -B ${WORK_DIR}/host
         -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${PREFIX}
         -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
         "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror ${sanitize_flags}"
         "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
run_step("building the example host" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)

file(GLOB pc_files ${PREFIX}/*/pkgconfig/zemcom.pc ${PREFIX}/*/*/pkgconfig/zemcom.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run_step("building the example companion" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
         ${MAKE} -f ${EXAMPLES}/companion/Makefile -C ${WORK_DIR}/companion CC=${C_COMPILER}
         "CFLAGS=-O2 -g -Werror ${sanitize_flags}" "LDFLAGS=${sanitize_flags}")

file(COPY ${WORK_DIR}/host/host DESTINATION ${WORK_DIR}/run)
file(COPY_FILE ${WORK_DIR}/companion/companion ${WORK_DIR}/run/tarvex.exe)
