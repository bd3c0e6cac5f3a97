#!/usr/bin/env bash
# build.sh [Debug|Release] [cmake --build arguments...]
# Configures (first time only; later builds re-run CMake by themselves when a
# CMakeLists.txt changes) and builds both presets in the given configuration
# (default Debug). Extra arguments go to every `cmake --build`, e.g. --target X.
#   QUORVEX_LINUX_BUILD_DIR    default build/linux   (the linux preset's folder)
#   QUORVEX_WINDOWS_BUILD_DIR  default build/windows (the windows preset's folder)
#   QUORVEX_JOBS               parallel build jobs, default 2
# Exit code: 0 when both builds succeed, 1 otherwise (both are attempted), 2 on a
# wrong configuration name.
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/build-dirs.sh
. "${repo}/scripts/build-dirs.sh"
config="${1:-Debug}"
shift || true
case "${config}" in
  Debug | Release) ;;
  *) echo "usage: scripts/build.sh [Debug|Release] [cmake --build arguments...]" >&2; exit 2 ;;
esac

status=0
for preset in linux windows; do
  dir="$(build_dir "${preset}")"
  if [[ ! -f "${dir}/CMakeCache.txt" ]]; then
    (cd "${repo}" && cmake --preset "${preset}" -B "${dir}") || { status=1; continue; }
  fi
  cmake --build "${dir}" --config "${config}" -j "${QUORVEX_JOBS:-2}" "$@" || status=1
done
exit "${status}"
