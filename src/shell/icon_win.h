// The window icon on Windows: the program's icon group, at the size the system wants
// for large icons, as an RGBA image.
#pragma once

#include <cstdint>
#include <span>

#include "shell/win_ui_handle.h"

namespace quorvex::win {

// Icon group `group_id` of this executable at the system's large-icon size (32 when
// the system reports none), turned into a 32-bit RGBA icon whose transparency comes
// from the icon's mask where its colour image carries no alpha at all. Returns an
// empty owner on any failure: the window then simply has no icon of its own.
UniqueIcon load_window_icon(int group_id);

// The alpha rule above, on the icon's pixels (0xAARRGGBB, rows top-down) and its mask
// as pixels of the same layout (set bits: transparent). When no pixel has any alpha,
// each becomes opaque where the mask is black and transparent where it is not;
// pixels that carry alpha are left as they are.
void apply_mask_alpha(std::span<std::uint32_t> pixels, std::span<const std::uint32_t> mask);

}  // namespace quorvex::win
