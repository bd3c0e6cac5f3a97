#!/bin/sh
# Static checks of scripts/windows-smoke.ps1 and of the drill that shows its journal
# repair on a Windows runner (windows_repair_drill.ps1) under node's test runner. Needs the pinned
# parser packages in node_modules here (`npm ci`, run by scripts/setup-deps.sh).
# Optional environment: QUORVEX_SMOKE_SCRIPT (the script, default
# ../../scripts/windows-smoke.ps1), QUORVEX_SETUP_PAGE (default ../../ui/setup.html),
# QUORVEX_WINDOW_SHELL_SOURCE (default ../../src/shell/window_shell.cc, for the title).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$here/node_modules/web-tree-sitter/package.json" ] ||
   [ ! -f "$here/node_modules/tree-sitter-powershell/tree-sitter-powershell.wasm" ]; then
  echo "the PowerShell parser is not installed: run 'npm ci' in $here" >&2
  exit 1
fi
cd "$here"
# Liftoff alone: the grammar is one large WebAssembly module, and optimising it in the
# background (which node waits for at exit) takes ~20 s of CPU for a check of <1 s.
flags=""
if node --v8-options | grep -q -- "--liftoff-only"; then flags="--liftoff-only"; fi
# shellcheck disable=SC2086
exec node $flags --test ./*.test.mjs
