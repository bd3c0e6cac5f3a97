#!/usr/bin/env bash
# bench-core.sh [BUILD_DIR]
# Figures of the setup core on Linux (a benchmark, not a test):
#   - sizes: the setup executable, its payload, and the setup without the payload
#   - whole-process time of `quorvex-setup /S` against running the same payload with
#     /S directly, measured together by hyperfine, and their ratio
# BUILD_DIR is a configured `linux` preset build (default: build/linux); the script
# builds the Release quorvex-setup in it (-j2). Every run installs into a private HOME
# and TMPDIR under a temporary folder, never into the caller's profile.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${repo}/build/linux}"
config=Release

command -v hyperfine >/dev/null || { echo "bench-core: hyperfine is missing" >&2; exit 1; }
cmake --build "${build}" --config "${config}" -j2 --target quorvex-setup >/dev/null

setup="${build}/src/app/${config}/quorvex-setup"
# The payload as the build embedded it (generated/payload-size.txt: path TAB bytes).
payload="$(cut -f1 "${build}/generated/payload-size.txt")"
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
hyperfine -N --warmup 5 --min-runs 40 --export-json "${work}/times.json" \
  -n "quorvex-setup /S" "${setup} /S" \
  -n "payload /S" "${payload} /S"

/usr/bin/python3 - "${work}/times.json" <<'PY'
import json, sys
setup, direct = json.load(open(sys.argv[1]))["results"]
print("mean: setup %.2f ms, payload %.2f ms, overhead %.2f ms, ratio %.2f" % (
    setup["mean"] * 1e3, direct["mean"] * 1e3, (setup["mean"] - direct["mean"]) * 1e3,
    setup["mean"] / direct["mean"]))
PY
