# Delay-loaded system DLLs for the MinGW build.
#
# quorvex_delay_import(<target> <dll-name>...)   e.g. quorvex_delay_import(shell user32 ole32)
# Links <target> against delay-load import libraries for the named DLLs instead of the
# ordinary ones: each DLL is loaded on the first call into it, not when the process
# starts. The window code's DLLs thus load only in window mode, after the entry has
# limited the DLL search to System32; under Wine, whose user32 imports version.dll,
# loading them at process start would take a version.dll planted beside the setup.
#
# The libraries are made at build time with dlltool from a .def that lists every
# function of MinGW's own import library of the DLL (make_delay_def.cmake), so any
# function the code uses is covered. A function missing from the system's DLL ends
# the process at its first call, where a static import would fail at start.
include_guard(GLOBAL)

find_program(QUORVEX_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
find_program(QUORVEX_MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)

function(quorvex_delay_import target)
  foreach(dll IN LISTS ARGN)
    set(lib_target quorvex_delay_${dll})
    if(NOT TARGET ${lib_target})
      # MinGW's ordinary import library of the DLL (libuser32.a).
      find_library(import_lib_${dll} NAMES ${dll} REQUIRED)
      set(def ${CMAKE_BINARY_DIR}/delay-import/${dll}.def)
      set(archive ${CMAKE_BINARY_DIR}/delay-import/lib${dll}_delay.a)
      add_custom_command(
        OUTPUT ${archive}
        COMMAND ${CMAKE_COMMAND} -DNM=${QUORVEX_MINGW_NM} -DIMPORT_LIB=${import_lib_${dll}}
                -DDLL=${dll}.dll -DOUTPUT=${def} -P ${PROJECT_SOURCE_DIR}/cmake/make_delay_def.cmake
        COMMAND ${QUORVEX_DLLTOOL} --input-def ${def} --dllname ${dll}.dll
                --output-delaylib ${archive}
        DEPENDS ${import_lib_${dll}} ${PROJECT_SOURCE_DIR}/cmake/make_delay_def.cmake
        COMMENT "Delay-load import library for ${dll}.dll"
        VERBATIM)
      add_custom_target(${lib_target}_build DEPENDS ${archive})
      add_library(${lib_target} STATIC IMPORTED GLOBAL)
      set_target_properties(${lib_target} PROPERTIES IMPORTED_LOCATION ${archive})
      add_dependencies(${lib_target} ${lib_target}_build)
    endif()
    target_link_libraries(${target} PRIVATE ${lib_target})
  endforeach()
endfunction()
