# GoogleTest for a cross build. Debian's googletest package ships the sources in
# /usr/src/googletest; they are built here for the target system, and find_package(GTest) is
# pointed at the result, so the tests use GTest::gtest and GTest::gtest_main as on Linux. A
# native build uses the installed package as it is.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
set(ZEMCOM_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build")
if(NOT EXISTS ${ZEMCOM_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${ZEMCOM_GOOGLETEST_SOURCE_DIR} "
                      "(Debian: apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZEMCOM_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
file(CONFIGURE OUTPUT ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
     CONTENT "# GTest is built from source in this tree.\nset(GTest_FOUND TRUE)\n")
