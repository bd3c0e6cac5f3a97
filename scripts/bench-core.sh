#!/usr/bin/env bash
# bench-core.sh [BUILD_DIR]
# Figures of the setup core on Linux (a benchmark, not a test):
#   - sizes: the setup executable, its payload, and the setup without the payload
#   - whole-process time of `quorvex-setup /S` against running the same payload with
#     /S directly, in interleaved rounds (scripts/bench-rounds.py): the median of the
#     per-round ratios with their minimum and maximum
#   QUORVEX_BENCH_ROUNDS  rounds, default 40
# BUILD_DIR is a configured `linux` preset build (default: build/linux); the script
# builds the Release quorvex-setup in it (-j2). Every run installs into a private HOME
# and TMPDIR under a temporary folder, never into the caller's profile.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${repo}/build/linux}"
config=Release

cmake --build "${build}" --config "${config}" -j2 --target quorvex-setup >/dev/null

setup="${build}/src/app/${config}/quorvex-setup"
# The payload as this configuration embedded it (path TAB bytes).
payload="$(cut -f1 "${build}/generated/${config}/payload-size.txt")"
[[ -x "${setup}" && -x "${payload}" ]] || { echo "bench-core: missing ${setup} or ${payload}" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
mkdir -p "${work}/home" "${work}/tmp"
stripped="${work}/quorvex-setup.stripped"
strip -o "${stripped}" "${setup}"

setup_bytes=$(stat -c %s "${setup}")
stripped_bytes=$(stat -c %s "${stripped}")
payload_bytes=$(stat -c %s "${payload}")
echo "== sizes (Linux, ${config})"
printf '%-36s %10d bytes\n' "quorvex-setup" "${setup_bytes}" \
  "quorvex-setup stripped" "${stripped_bytes}" \
  "payload" "${payload_bytes}" \
  "quorvex-setup stripped minus payload" "$((stripped_bytes - payload_bytes))"

echo "== whole-process time, quorvex-setup /S vs the payload /S (Linux)"
export HOME="${work}/home" TMPDIR="${work}/tmp"
unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME
/usr/bin/python3 "${repo}/scripts/bench-rounds.py" --rounds "${QUORVEX_BENCH_ROUNDS:-40}" \
  --warmup 5 "setup=${setup} /S" "payload=${payload} /S"
