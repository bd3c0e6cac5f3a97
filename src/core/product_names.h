// The file and folder names the setup works with. Each carries the product word, so
// that a user who finds one on disk knows where it came from.
#pragma once

#include "base/native.h"

namespace quorvex {

// The per-process work folder in the temporary folder: this prefix and the decimal
// process id. Stale ones are recognised by the prefix alone.
inline constexpr NativeStringView kWorkDirPrefix = QV_NATIVE("quorvex-setup-");
// The web view's profile folder inside the work folder.
inline constexpr NativeStringView kWebViewDirName = QV_NATIVE("webview");

// Names of this platform's build: the installer written into the work folder, and
// the installed application's folder and program.
#ifdef _WIN32
inline constexpr NativeStringView kInstallerFileName = L"Quorvex-installer.exe";
inline constexpr NativeStringView kAppFolderName = L"Quorvex";
inline constexpr NativeStringView kAppFileName = L"quorvex-desktop.exe";
#else
inline constexpr NativeStringView kInstallerFileName = "Quorvex-installer";
inline constexpr NativeStringView kAppFolderName = "Quorvex";
inline constexpr NativeStringView kAppFileName = "quorvex-desktop";
#endif

}  // namespace quorvex
