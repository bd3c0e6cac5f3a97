/*
 * Rebuilds the executable's icon group as an RGBA icon. It loads the icon at the system's
 * large-icon size and reads its colour and mask bitmaps back as 32-bit pixels. apply_mask_alpha
 * then folds the mask into alpha when the colour image has none, and a new icon is made from an
 * RGBA section and an all-zero mask.
 */
#include "shell/icon_win.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace quorvex::win {
namespace {

constexpr int kFallbackIconSize = 32;

// The pixels of `bitmap` as 32-bit values, rows top-down; empty on failure.
std::vector<std::uint32_t> read_pixels(HDC dc, HBITMAP bitmap, int size) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // negative: top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) *
                                    static_cast<std::size_t>(size));
  // GetDIBits converts the bitmap to the 32-bit format described above, so a monochrome mask comes
  // back as 0x000000 for black and 0x00FFFFFF for white; anything but all `size` rows copied
  // counts as failure.
  if (::GetDIBits(dc, bitmap, 0, static_cast<UINT>(size), pixels.data(), &info, DIB_RGB_COLORS) !=
      size) {
    return {};
  }
  return pixels;
}

}  // namespace

void apply_mask_alpha(std::span<std::uint32_t> pixels, std::span<const std::uint32_t> mask) {
  const bool has_alpha =
      std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
  if (has_alpha || mask.size() != pixels.size()) return;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Only the mask's colour bits count: a black mask pixel gives 0xFF000000, so 0x00112233
    // becomes 0xFF112233, while a white one leaves alpha 0.
    const std::uint32_t alpha = (mask[i] & 0x00FFFFFFu) == 0 ? 0xFF000000u : 0;
    pixels[i] = (pixels[i] & 0x00FFFFFFu) | alpha;
  }
}

UniqueIcon load_window_icon(int group_id) {
  int size = ::GetSystemMetrics(SM_CXICON);
  if (size <= 0) size = kFallbackIconSize;
  UniqueIcon source(
      static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(group_id),
                                      IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
  if (!source) return {};
  ICONINFO parts{};
  if (!::GetIconInfo(source.get(), &parts)) return {};
  // GetIconInfo hands back two new bitmaps that the caller must delete; both are wrapped before
  // any early return so neither is left behind.
  UniqueBitmap color(parts.hbmColor);
  UniqueBitmap mask(parts.hbmMask);
  if (!color || !mask) return {};

  UniqueScreenDc dc(::GetDC(nullptr));
  if (!dc) return {};
  std::vector<std::uint32_t> pixels = read_pixels(dc.get(), color.get(), size);
  const std::vector<std::uint32_t> mask_pixels = read_pixels(dc.get(), mask.get(), size);
  if (pixels.empty() || mask_pixels.empty()) return {};
  apply_mask_alpha(pixels, mask_pixels);

  // The RGBA image as a 32-bit top-down DIB; with alpha present the system ignores
  // the mask, which only has to be there.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  UniqueBitmap rgba(::CreateDIBSection(dc.get(), reinterpret_cast<BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &bits, nullptr, 0));
  // An all-zero (opaque) mask: monochrome rows are padded to 16 bits.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>((size + 15) / 16 * 2 * size));
  UniqueBitmap empty_mask(::CreateBitmap(size, size, 1, 1, zeros.data()));
  if (!rgba || !empty_mask || bits == nullptr) return {};
  std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
  ICONINFO made{};
  made.fIcon = TRUE;
  made.hbmMask = empty_mask.get();
  made.hbmColor = rgba.get();
  return UniqueIcon(::CreateIconIndirect(&made));  // copies the bitmaps
}

}  // namespace quorvex::win
