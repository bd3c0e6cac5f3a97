# shellcheck shell=bash
# Sourced: build_dir PRESET prints the build folder the scripts use for a preset
# (linux or windows): $QUORVEX_LINUX_BUILD_DIR / $QUORVEX_WINDOWS_BUILD_DIR when set,
# else the preset's own build/<preset>.
build_dir() {
  local repo
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  case "$1" in
    linux) echo "${QUORVEX_LINUX_BUILD_DIR:-${repo}/build/linux}" ;;
    windows) echo "${QUORVEX_WINDOWS_BUILD_DIR:-${repo}/build/windows}" ;;
    *) echo "build_dir: unknown preset $1" >&2; return 1 ;;
  esac
}
