# Writes OUTPUT: a C++ source defining embedded_icon_file() over the bytes of INPUT,
# or over nothing when INPUT does not exist (the window then has no icon).
set(bytes "")
if(EXISTS "${INPUT}")
  file(READ "${INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
endif()
if(bytes STREQUAL "")
  set(body "std::span<const std::uint8_t> embedded_icon_file() { return {}; }")
else()
  set(body "namespace {\nconst std::uint8_t kIcon[] = {${bytes}};\n}  // namespace\nstd::span<const std::uint8_t> embedded_icon_file() { return kIcon; }")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from the program's icon file.\n#include \"shell/gtk_icon.h\"\nnamespace quorvex {\n${body}\n}  // namespace quorvex\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
