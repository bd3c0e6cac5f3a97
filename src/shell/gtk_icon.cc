/*
 * Finds the image of one square size in an .ico file by walking its directory, reading each field
 * little-endian through read_le, and returns a view into the input rather than a copy.
 */
#include "shell/gtk_icon.h"

namespace quorvex {
namespace {

std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

}  // namespace

std::span<const std::uint8_t> find_ico_image(std::span<const std::uint8_t> ico, int size) {
  // ICONDIR: reserved 0, type 1, count; then 16-byte ICONDIRENTRY records whose width
  // and height bytes store 256 as 0.
  constexpr std::size_t kHeader = 6;
  constexpr std::size_t kEntry = 16;
  if (ico.size() < kHeader || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1) return {};
  const std::size_t count = read_le(ico, 4, 2);
  // The whole directory must fit in the file before any entry is read.
  if (ico.size() < kHeader + count * kEntry) return {};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kHeader + i * kEntry;
    const int width = ico[entry] == 0 ? 256 : ico[entry];
    const int height = ico[entry + 1] == 0 ? 256 : ico[entry + 1];
    if (width != size || height != size) continue;
    const std::size_t length = read_le(ico, entry + 8, 4);
    const std::size_t offset = read_le(ico, entry + 12, 4);
    // The first entry of the asked size decides, even when its bytes lie outside the file;
    // comparing against size minus offset avoids adding the two.
    if (length == 0 || offset > ico.size() || length > ico.size() - offset) return {};
    return ico.subspan(offset, length);
  }
  return {};
}

}  // namespace quorvex
