# A cross build finds no GoogleTest built for its target, so it builds one
# from Debian's source package and lets find_package(GTest) take it.
# Native builds are left to find_package alone.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set(_morvil_gtest_config_dir ${CMAKE_BINARY_DIR}/cross-gtest-config)
if(NOT GTest_DIR STREQUAL _morvil_gtest_config_dir)
  find_package(GTest QUIET)
  if(GTest_FOUND)
    return()
  endif()
endif()

set(MORVIL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${MORVIL_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${MORVIL_GTEST_SOURCE_DIR}: install Debian's googletest package")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own warnings are not ours to fail on.
get_directory_property(_morvil_options COMPILE_OPTIONS)
set(_morvil_gtest_options ${_morvil_options})
list(REMOVE_ITEM _morvil_gtest_options -Werror)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_morvil_gtest_options}")
set(_morvil_warning_as_error ${CMAKE_COMPILE_WARNING_AS_ERROR})
set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
add_subdirectory(${MORVIL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/cross-googletest EXCLUDE_FROM_ALL)
set(CMAKE_COMPILE_WARNING_AS_ERROR ${_morvil_warning_as_error})
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_morvil_options}")

# GoogleTest's targets already carry the GTest:: names find_package gives.
file(WRITE ${_morvil_gtest_config_dir}/GTestConfig.cmake
  "# Written by CrossGTest.cmake: GoogleTest is built in this tree.\n"
  "if(NOT TARGET GTest::gtest)\n"
  "  set(GTest_FOUND FALSE)\n"
  "  set(GTest_NOT_FOUND_MESSAGE \"CrossGTest.cmake was not included before find_package(GTest)\")\n"
  "endif()\n")
set(GTest_DIR ${_morvil_gtest_config_dir} CACHE PATH "GoogleTest package configuration" FORCE)
