# Builds a C and a C++ consumer against the package that install.package installed in PREFIX,
# once through find_package and once through pkg-config alone, and runs each in its own
# objects directory. Arguments: PREFIX, CONFIG, WORK_DIR, GENERATOR, C_COMPILER, CXX_COMPILER,
# PKG_CONFIG, VERSION, SANITIZE (may be empty).
set(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)

include(${CMAKE_CURRENT_LIST_DIR}/install_steps.cmake)

function(run_consumer name executable)
  file(MAKE_DIRECTORY ${WORK_DIR}/run/${name})
  run_step("running ${name}" ${CMAKE_COMMAND} -E env ZEMCOM_OBJECTS_DIR=${WORK_DIR}/run/${name}/zemcom
           ${executable})
  # The header that the consumer was built with has the package's version.
  if(NOT step_output MATCHES "consumer ok 10110012 ${VERSION}\n")
    message(FATAL_ERROR "${name} printed: ${step_output}")
  endif()
  message(STATUS "${name}: ${step_output}")
endfunction()


# Through find_package.
foreach(lang c cxx)
  set(build ${WORK_DIR}/cmake_${lang})
  run_step("configuring the ${lang} consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer_${lang}
           -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG}
           -DCMAKE_PREFIX_PATH=${PREFIX} -DZEMCOM_EXPECTED_PREFIX=${PREFIX}
           -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
           -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
           "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}"
           "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
  run_step("building the ${lang} consumer" ${CMAKE_COMMAND} --build ${build})
  run_consumer(find_package_${lang} ${build}/consumer)
endforeach()

# Through pkg-config, with nothing but the compiler.
file(GLOB pc_files ${PREFIX}/*/pkgconfig/zemcom.pc ${PREFIX}/*/*/pkgconfig/zemcom.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run_step("pkg-config --cflags" ${PKG_CONFIG} --cflags zemcom)
separate_arguments(cflags UNIX_COMMAND "${step_output}")
run_step("pkg-config --libs" ${PKG_CONFIG} --libs zemcom)
separate_arguments(libs UNIX_COMMAND "${step_output}")
run_step("pkg-config libdir" ${PKG_CONFIG} --variable=libdir zemcom)
string(STRIP "${step_output}" libdir)
separate_arguments(sanitize_list UNIX_COMMAND "${sanitize_flags}")

run_step("compiling the C consumer" ${C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror
         ${sanitize_list} ${cflags} ${SOURCE_DIR}/consumer_c/main.c -o ${WORK_DIR}/pkg_c
         ${libs} -Wl,-rpath,${libdir})
run_consumer(pkg_config_c ${WORK_DIR}/pkg_c)
run_step("compiling the C++ consumer" ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Wpedantic -Werror
         ${sanitize_list} ${cflags} ${SOURCE_DIR}/consumer_cxx/main.cpp -o ${WORK_DIR}/pkg_cxx
         ${libs} -Wl,-rpath,${libdir})
run_consumer(pkg_config_cxx ${WORK_DIR}/pkg_cxx)
