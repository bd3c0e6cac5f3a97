#!/usr/bin/env bash
# bench-windows.sh [BUILD_DIR]
# Figures of the Windows setup (a benchmark, not a test):
#   - sizes: quorvex-setup.exe (Release), its payload, and the executable without the
#     payload, as built and after stripping, and what it is made of (the Release link
#     map, scripts/size-breakdown.py)
#   - whole-process time under Wine of `quorvex-setup.exe /S` against running the same
#     payload with /S directly; as the floor for any program that starts the
#     installer, the payload started by a minimal launcher (tests/wine/with_env.exe:
#     CreateProcessW and a wait), since under Wine starting one more process costs far
#     more than on Windows; and, as the peer, a plain NSIS wrapper around the same
#     payload (bench/nsis_wrapper.nsi, built here with makensis). Measured in
#     interleaved rounds (scripts/bench-rounds.py): the median of the per-round
#     ratios with their minimum and maximum
#   - start-up of the window mode under Wine, against the fake web view runtime, in a
#     private Xvfb: from starting the process to its window being shown, against a bare
#     Win32 window program (tests/wine/bare_window.cc) started the same way, also in
#     interleaved rounds
#   QUORVEX_BENCH_ROUNDS  rounds, default 20
# BUILD_DIR is a configured `windows` preset build (default: build/windows); the
# script builds the Release quorvex-setup.exe in it (-j2). Both commands install the
# demo application into the project's Wine prefix (scripts/wine-run), as the Wine
# tests do.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${repo}/build/windows}"
config=Release

command -v makensis >/dev/null || { echo "bench-windows: makensis is missing" >&2; exit 1; }
cmake --build "${build}" --config "${config}" -j2 --target quorvex-setup quorvex-setup-fixture \
  quorvex_wine_with_env quorvex_fake_webview2 quorvex_wine_bare_window \
  quorvex_window_description >/dev/null

setup="${build}/src/app/${config}/quorvex-setup.exe"
launcher="${build}/tests/wine/${config}/with_env.exe"
# The payload as this configuration embedded it (path TAB bytes).
payload="$(cut -f1 "${build}/generated/${config}/payload-size.txt")"
[[ -f "${setup}" && -f "${payload}" ]] || { echo "bench-windows: missing ${setup} or ${payload}" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
stripped="${work}/quorvex-setup.stripped.exe"
x86_64-w64-mingw32-strip -o "${stripped}" "${setup}"
wrapper="${work}/nsis-wrapper.exe"
makensis -V2 "-DPAYLOAD=${payload}" "-DOUTFILE=${wrapper}" "${repo}/bench/nsis_wrapper.nsi" >/dev/null

setup_bytes=$(stat -c %s "${setup}")
stripped_bytes=$(stat -c %s "${stripped}")
payload_bytes=$(stat -c %s "${payload}")
echo "== sizes (Windows, ${config})"
printf '%-44s %10d bytes\n' "quorvex-setup.exe" "${setup_bytes}" \
  "quorvex-setup.exe stripped" "${stripped_bytes}" \
  "payload" "${payload_bytes}" \
  "quorvex-setup.exe minus payload" "$((setup_bytes - payload_bytes))" \
  "quorvex-setup.exe stripped minus payload" "$((stripped_bytes - payload_bytes))" \
  "plain NSIS wrapper (peer) minus payload" "$(($(stat -c %s "${wrapper}") - payload_bytes))"
echo "== what quorvex-setup.exe is made of (loaded sections, from its link map)"
/usr/bin/python3 "${repo}/scripts/size-breakdown.py" "${setup%.exe}.map"

echo "== whole-process time under Wine: quorvex-setup.exe /S, the payload /S, the payload"
echo "   started by a minimal launcher, and a plain NSIS wrapper around it"
# Start the persistent wineserver (and create the prefix) before measuring.
"${repo}/scripts/wine-run" "${setup}" /S >/dev/null
run="${repo}/scripts/wine-run"
/usr/bin/python3 "${repo}/scripts/bench-rounds.py" --rounds "${QUORVEX_BENCH_ROUNDS:-20}" \
  --warmup 2 --compare setup/payload --compare setup/launcher --compare nsis/setup \
  "setup=${run} ${setup} /S" "payload=${run} ${payload} /S" \
  "launcher=${run} ${launcher} -- Z:${payload} /S" "nsis=${run} ${wrapper} /S"

echo "== start-up of the window mode under Wine (fake web view runtime, Xvfb): process start"
echo "   to the window shown, against a bare Win32 window started the same way"
/usr/bin/python3 "${repo}/scripts/bench-window-wine.py" --rounds "${QUORVEX_BENCH_ROUNDS:-20}" \
  --setup "${build}/tests/fixtures/${config}/quorvex-setup-fixture.exe" --with-env "${launcher}" \
  --fake-runtime "${build}/tests/wine/${config}/EmbeddedBrowserWebView.dll" \
  --bare "${build}/tests/wine/${config}/bare_window.exe" \
  --description "${build}/src/shell/${config}/quorvex_window_description.exe"
