#!/usr/bin/env bash
# release_strips_test.sh NINJA BUILD_DIR
# The Release link of quorvex-setup drops the symbol table (-s): the program is a
# download, and its symbols are of no use to the people who run it. Read from the
# build's own link command, without building Release.
set -euo pipefail
ninja="$1" build="$2"
link="$("${ninja}" -C "${build}" -f build-Release.ninja -t commands quorvex-setup | tail -n 1)"
grep -qE -- "(^| )-s( |$)" <<<"${link}" || { echo "FAIL: no -s in: ${link}" >&2; exit 1; }
echo "release link strips: ok"
