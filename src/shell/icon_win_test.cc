#include "shell/icon_win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvex::win {
namespace {

constexpr std::uint32_t kBlackMask = 0x00000000;  // opaque where the mask is black
constexpr std::uint32_t kWhiteMask = 0x00FFFFFF;  // transparent where it is white

TEST(ApplyMaskAlpha, NoAlphaAtAllTakesTheMasksTransparency) {
  std::vector<std::uint32_t> pixels = {0x00112233, 0x00445566, 0x00000000};
  const std::vector<std::uint32_t> mask = {kBlackMask, kWhiteMask, kBlackMask};
  apply_mask_alpha(pixels, mask);
  EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0xFF112233, 0x00445566, 0xFF000000}));
}

TEST(ApplyMaskAlpha, AnImageWithAlphaKeepsItsOwn) {
  // One pixel with alpha is enough: the image's own transparency is meant.
  std::vector<std::uint32_t> pixels = {0x80112233, 0x00445566};
  const std::vector<std::uint32_t> before = pixels;
  const std::vector<std::uint32_t> mask = {kBlackMask, kBlackMask};
  apply_mask_alpha(pixels, mask);
  EXPECT_EQ(pixels, before);
}

TEST(LoadWindowIcon, NoSuchIconGroupGivesNone) {
  // A test program carries no icon group; the failure is swallowed.
  EXPECT_FALSE(load_window_icon(32512));
}

}  // namespace
}  // namespace quorvex::win
