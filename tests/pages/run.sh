#!/bin/sh
# Runs the page tests with node's test runner against Debian's Chromium.
#
# Needs the pinned playwright-core in node_modules here (`npm ci`, run by the project's
# set-up script) and QUORVEX_WINDOW_DESCRIPTION, the built quorvex_window_description
# (the setup window's size, which the pages are shown at). Optional environment: QUORVEX_UI_DIR (pages to serve, default ../../ui),
# QUORVEX_SCREENSHOT_DIR (where the screenshots go, default ./test-results/screenshots),
# QUORVEX_CHROMIUM (browser, default /usr/bin/chromium). Extra arguments go to node.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
  echo "playwright-core is not installed: run 'npm ci' in $here" >&2
  exit 1
fi
cd "$here"
# Two files at a time: each drives its own browser, and the machine may have two cores.
exec node --test --test-concurrency=2 "$@" ./*.test.mjs
