#!/usr/bin/env bash
# Builds the Linux setup with the demo payload and runs it: in the user's display when
# there is one, otherwise in a private Xvfb, where a screenshot of the running window
# is written to the path printed at the end. Exits with the setup's exit code.
#   scripts/run-window.sh [screenshot.png]
#   QUORVEX_SETUP   run this setup program instead of building one (Debug, build/linux)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVEX_BUILD_DIR:-$root/build/linux}"
shot="${1:-$root/build/setup-window.png}"

setup="${QUORVEX_SETUP:-}"
if [[ -z "$setup" ]]; then
  cmake --preset linux -B "$build" >/dev/null
  cmake --build "$build" --config Debug --target quorvex-setup -j2
  setup="$build/src/app/Debug/quorvex-setup"
fi

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  echo "running $setup in $DISPLAY"
  status=0
  "$setup" || status=$?
  echo "setup exited with $status"
  exit "$status"
fi

workdir="$(mktemp -d)"
exec 3>"$workdir/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
cleanup() { kill "${wm:-}" "$xvfb" 2>/dev/null || true; rm -rf "$workdir"; }
trap cleanup EXIT
for _ in $(seq 200); do [[ -s "$workdir/displayfd" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$workdir/displayfd")"
openbox >/dev/null 2>&1 &
wm=$!
# Xvfb has no GPU: WebKit's DMA-BUF renderer would paint nothing there.
export WEBKIT_DISABLE_DMABUF_RENDERER=1

echo "running $setup in a private Xvfb ($DISPLAY)"
"$setup" &
setup_pid=$!
title="Установка Quorvex"
window=""
for _ in $(seq 400); do
  window="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1 || true)"
  [[ -n "$window" ]] && break
  kill -0 "$setup_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ -n "$window" ]]; then
  # Wait for the page's first paint (the window is black until then).
  for _ in $(seq 100); do
    import -silent -window "$window" "$shot" 2>/dev/null || break
    lit="$(convert "$shot" -colorspace Gray -format '%[fx:maxima]' info: 2>/dev/null || echo 0)"
    awk -v v="$lit" 'BEGIN { exit !(v > 0.2) }' && break
    sleep 0.1
  done
fi
status=0
wait "$setup_pid" || status=$?
echo "setup exited with $status"
[[ -n "$window" ]] && echo "screenshot of the running window: $shot"
exit "$status"
