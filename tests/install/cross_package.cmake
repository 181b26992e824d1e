# The package of a cross build, as a device's image takes it: installed into a staging folder
# with DESTDIR under the prefix /usr (as Yocto and Buildroot install), its library built for the
# target's processor, and a C program of the device built against the staged package with the
# toolchain file that came with it and find_package, then run under the emulator.
#
# Arguments: BUILD_DIR, CONFIG, WORK_DIR, GENERATOR, TOOLCHAIN (file name), READELF, MACHINE
# (the processor as readelf names it), VERSION, RUNNER ("|"-separated: the emulator, and the
# target's dynamic loader where the tests run through it, so that qemu-user needs no -L <root>,
# under which the library's check of the objects directory's folders from "/" would judge the
# root's).
set(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(STAGING ${WORK_DIR}/staging)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
string(REPLACE "|" ";" runner "${RUNNER}")

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run_step.cmake)

run_step("install" ${CMAKE_COMMAND} -E env DESTDIR=${STAGING}
         ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --config ${CONFIG})
set(prefix ${STAGING}/usr)
foreach(file include/zemcom/zemcom.h include/zemcom/zemcom_presence.h
             share/zemcom/toolchain/${TOOLCHAIN} share/zemcom/toolchain/linux-cross.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the package lacks ${file}")
  endif()
endforeach()
foreach(pattern lib*/libzemcom.so.${VERSION} lib*/libzemcom_presence.so.${VERSION}
                lib*/cmake/zemcom/zemcomConfig.cmake lib*/pkgconfig/zemcom.pc)
  file(GLOB found ${prefix}/${pattern})
  if(NOT found)
    message(FATAL_ERROR "the package lacks ${pattern}")
  endif()
endforeach()

file(GLOB library ${prefix}/lib*/libzemcom.so.${VERSION})
run_step("reading the library's header" ${READELF} -h ${library})
if(NOT step_output MATCHES "Machine: +${MACHINE}\n")
  message(FATAL_ERROR "${library} is not built for ${MACHINE}:\n${step_output}")
endif()

set(build ${WORK_DIR}/consumer)
run_step("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer_c -B ${build}
         -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG}
         -DCMAKE_TOOLCHAIN_FILE=${prefix}/share/zemcom/toolchain/${TOOLCHAIN}
         -DZEMCOM_EXPECTED_PREFIX=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_step("building the consumer" ${CMAKE_COMMAND} --build ${build})
run_step("reading the consumer's header" ${READELF} -h ${build}/consumer)
if(NOT step_output MATCHES "Machine: +${MACHINE}\n")
  message(FATAL_ERROR "the consumer is not built for ${MACHINE}:\n${step_output}")
endif()
run_step("running the consumer" ${CMAKE_COMMAND} -E env ZEMCOM_OBJECTS_DIR=${WORK_DIR}/run/zemcom
         ${runner} ${build}/consumer)
if(NOT step_output MATCHES "consumer ok 10110012 ${VERSION}\n")
  message(FATAL_ERROR "the consumer printed: ${step_output}")
endif()
message(STATUS "consumer: ${step_output}")
