/*
 * Tests find_ico_image on .ico files built in memory by make_ico: lookup by size (256 stored as 0
 * included), a size that is absent, and files broken in the header, the directory or an image's
 * extent.
 */
#include "shell/gtk_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

struct Image {
  int size;
  std::string bytes;
};

// An .ico with one directory entry per image, the images stored after the directory.
std::vector<std::uint8_t> make_ico(const std::vector<Image>& images) {
  // Header: reserved 0, type 1, and only the low byte of the image count.
  std::vector<std::uint8_t> out = {0, 0, 1, 0, static_cast<std::uint8_t>(images.size()), 0};
  std::size_t offset = 6 + 16 * images.size();
  for (const Image& image : images) {
    const auto side = static_cast<std::uint8_t>(image.size == 256 ? 0 : image.size);
    const auto length = static_cast<std::uint32_t>(image.bytes.size());
    const auto at = static_cast<std::uint32_t>(offset);
    // Entry: width, height, colour count, reserved, planes 1, 32 bits per pixel, then length and
    // offset as 32-bit little-endian fields; only the low byte of the length and the low two bytes
    // of the offset are written, so images here stay under 256 bytes.
    const std::uint8_t entry[16] = {side,
                                    side,
                                    0,
                                    0,
                                    1,
                                    0,
                                    32,
                                    0,
                                    static_cast<std::uint8_t>(length),
                                    0,
                                    0,
                                    0,
                                    static_cast<std::uint8_t>(at),
                                    static_cast<std::uint8_t>(at >> 8),
                                    0,
                                    0};
    out.insert(out.end(), entry, entry + 16);
    offset += image.bytes.size();
  }
  for (const Image& image : images) out.insert(out.end(), image.bytes.begin(), image.bytes.end());
  return out;
}

std::string as_text(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(FindIcoImage, PicksTheImageOfTheAskedSize) {
  const auto ico = make_ico({{16, "sixteen"}, {32, "thirty-two"}, {256, "big"}});
  EXPECT_EQ(as_text(find_ico_image(ico, 32)), "thirty-two");
  EXPECT_EQ(as_text(find_ico_image(ico, 256)), "big");  // 256 is stored as 0
  EXPECT_TRUE(find_ico_image(ico, 48).empty());
}

TEST(FindIcoImage, MalformedFilesGiveNothing) {
  auto ico = make_ico({{32, "thirty-two"}});
  auto wrong_type = ico;
  wrong_type[2] = 2;  // a cursor file
  // Twelve bytes end inside the 22-byte directory of a one-image file.
  auto truncated_directory = std::vector<std::uint8_t>(ico.begin(), ico.begin() + 12);
  // With one 10-byte image at offset 22 the file is 32 bytes; dropping the last byte leaves 9
  // bytes after the offset, fewer than the stored length.
  auto truncated_image = std::vector<std::uint8_t>(ico.begin(), ico.end() - 1);
  const std::vector<std::uint8_t> cases[] = {{}, wrong_type, truncated_directory, truncated_image};
  for (const auto& bytes : cases) EXPECT_TRUE(find_ico_image(bytes, 32).empty());
}

}  // namespace
}  // namespace quorvex
