# cmake -DINPUT=<file> -DSYMBOL=<name> -DTEMPLATE=<embed_file.cc.in> -DOUTPUT=<source>
#   -P embed_file.cmake
# Writes the assembly source that embeds INPUT (see quorvex_embed_file). Always
# rewrites OUTPUT, also when its text stays the same: the compiler does not list
# .incbin files as dependencies, so the new time stamp is what recompiles the object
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
