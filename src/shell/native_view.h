// The native view: what the setup window shows, drawn by the shell itself (GDI on
// Windows, GTK widgets on Linux), whenever there is no page to see (PagePolicy's
// wants_native_view). It follows the install run as the page would, with the page's
// own texts, in the page's colours.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/setup_state.h"

namespace quorvex {

// The page's look, for the native view: 0xRRGGBB.
inline constexpr std::uint32_t kViewBackground = 0x000000;
inline constexpr std::uint32_t kViewTitleColour = 0xf2f2f2;
inline constexpr std::uint32_t kViewStatusColour = 0x9a9a9a;
inline constexpr std::uint32_t kViewBarColour = 0xb8ff19;
inline constexpr std::uint32_t kViewTrackColour = 0x1a1a1a;  // white at 10 % on black
// Sizes in device-independent pixels, as the page's style sheet has them.
inline constexpr int kViewTitlePx = 19;
inline constexpr int kViewStatusPx = 14;  // the page's 13.5, to a whole pixel
inline constexpr int kViewBarWidth = 300;
inline constexpr int kViewBarHeight = 4;
inline constexpr int kViewStripHeight = 34;  // the page's title strip, kept empty

// What the native view shows for one snapshot of the run.
struct NativeView {
  std::string_view title;   // the page's heading
  std::string_view status;  // its status line
  std::uint8_t percent = 0;
  bool bar = true;  // the progress bar; hidden after a failure, as on the page
  friend bool operator==(const NativeView&, const NativeView&) = default;
};

// The page's texts for `snapshot` (ui/setup.html: its heading and its TEXT table).
NativeView native_view_of(SetupSnapshot snapshot);

}  // namespace quorvex
