# cmake -DNM=<nm> -DIMPORT_LIB=<libX.a> -DDLL=<X.dll> -DOUTPUT=<X.def> -P make_delay_def.cmake
# Writes a module-definition file that lists every function MinGW's import library
# IMPORT_LIB imports from DLL (its __imp_ symbols), for dlltool's delay-load library.
foreach(var NM IMPORT_LIB DLL OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_delay_def.cmake: ${var} is not set")
  endif()
endforeach()
execute_process(COMMAND ${NM} ${IMPORT_LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc
                ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_delay_def.cmake: ${NM} ${IMPORT_LIB} failed (${rc})")
endif()
string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
list(TRANSFORM imports REPLACE " I __imp_" "")
list(REMOVE_DUPLICATES imports)
list(SORT imports)
list(JOIN imports "\n  " names)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUTPUT} "LIBRARY ${DLL}\nEXPORTS\n  ${names}\n")
