// The window icon on Linux: the program's icon file (icons/icon.ico) is embedded at
// build time, and the 32-pixel image is taken from its directory.
#pragma once

#include <cstdint>
#include <span>

namespace quorvex {

// The embedded icon file of this build; empty when the build had none.
std::span<const std::uint8_t> embedded_icon_file();

// The bytes of the square `size`-pixel image inside an .ico file (a PNG stream or a
// DIB, as stored), or an empty span when the file is malformed or has no such image.
// The span points into `ico`.
std::span<const std::uint8_t> find_ico_image(std::span<const std::uint8_t> ico, int size);

}  // namespace quorvex
