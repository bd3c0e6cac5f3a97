# cmake -DINPUT=<file> -DSYMBOL=<name> -DTEMPLATE=<template> -DOUTPUT=<source>
#   -P embed_file.cmake
# Writes OUTPUT from TEMPLATE with @QUORVEX_EMBED_FILE@ = INPUT and
# @QUORVEX_EMBED_SYMBOL@ = SYMBOL (quorvex_fill_template in embedding.cmake). Always
# rewrites OUTPUT, also when its text stays the same: the tools do not list the
# embedded file as a dependency, so the new time stamp is what rebuilds the object
# after INPUT changed.
foreach(var INPUT SYMBOL TEMPLATE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_file.cmake: ${var} is not set")
  endif()
endforeach()
set(QUORVEX_EMBED_FILE "${INPUT}")
set(QUORVEX_EMBED_SYMBOL "${SYMBOL}")
file(READ "${TEMPLATE}" text)
string(CONFIGURE "${text}" text @ONLY)
file(WRITE "${OUTPUT}" "${text}")
