# GoogleTest is built from Debian's source package (/usr/src/googletest) for both the
# native and the MinGW build, so both test suites use the same framework version.
set(QUORVEX_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUORVEX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# quorvex_add_unit_test(name SOURCES ... LIBS ...)
# One executable per test target; ctest runs it once as a whole (one process, so a
# Windows test executable costs one Wine start, not one per test case).
function(quorvex_add_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${QUORVEX_WARNINGS})
  add_test(NAME ${name} COMMAND ${name})
endfunction()
