# Reproducible builds: one commit gives byte-identical programs whatever folder it is
# built in and whenever (scripts/check-reproducible.sh, the ctest entry
# reproducible_build, checks it). Everything here applies to every target of the
# project, so new sources, libraries and helpers need no line of their own.
#
# QUORVEX_SOURCE_DATE_EPOCH (set here, read by build steps): the time, in seconds
# since 1970 UTC, that a step writes into its output where it would write the current
# time: SOURCE_DATE_EPOCH from the environment when set (the reproducible-builds.org
# convention), else the time of the source tree's HEAD commit, else 0 (a tree without
# git history). Taken when CMake configures; scripts/release.sh always re-configures.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QUORVEX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(
    COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE QUORVEX_SOURCE_DATE_EPOCH
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
if(NOT QUORVEX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(QUORVEX_SOURCE_DATE_EPOCH 0)
endif()

# No build folder in the programs: paths the compiler records (__FILE__, debug
# information) are written relative to the source tree, "build" standing for the
# build folder. GCC tries the last matching map first, so the build folder, usually
# inside the source tree, is listed second. Debug builds keep real paths, which is
# what a debugger needs to find the sources.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(
    "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<COMPILE_LANGUAGE:C,CXX>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<COMPILE_LANGUAGE:C,CXX>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
endif()

# No link time in Windows programs and DLLs: the PE header's time stamp stays 0
# (GNU ld writes the current time there by default).
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Linux programs: GNU ld's build id is a hash of the linked contents, so it is as
# stable as the contents themselves; nothing to set.
