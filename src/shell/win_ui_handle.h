// Move-only owners for the window-system handles of the Windows shell (the kernel
// and file handles are in os/win_handle.h).
#pragma once

#include <windows.h>

#include "os/win_handle.h"

namespace quorvex::win {

struct IconTraits {
  using pointer = HICON;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::DestroyIcon(p); }
};

// Bitmaps, brushes and other GDI objects.
template <class T>
struct GdiObjectTraits {
  using pointer = T;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::DeleteObject(p); }
};

// A device context from GetDC, given back with ReleaseDC.
struct ScreenDcTraits {
  using pointer = HDC;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::ReleaseDC(nullptr, p); }
};

using UniqueIcon = UniqueAny<IconTraits>;
using UniqueBitmap = UniqueAny<GdiObjectTraits<HBITMAP>>;
using UniqueScreenDc = UniqueAny<ScreenDcTraits>;

}  // namespace quorvex::win
