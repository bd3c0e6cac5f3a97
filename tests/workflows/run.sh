#!/bin/sh
# Checks of .github/workflows under node's test runner. Needs the pinned packages in
# node_modules here (`npm ci`, run by scripts/setup-deps.sh). Optional environment:
# QUORVEX_WINDOWS_WORKFLOW (the workflow, default ../../.github/workflows/windows.yml).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$here/node_modules/@action-validator/core/package.json" ] ||
   [ ! -f "$here/node_modules/yaml/package.json" ]; then
  echo "the workflow validator is not installed: run 'npm ci' in $here" >&2
  exit 1
fi
cd "$here"
exec node --test ./*.test.mjs
