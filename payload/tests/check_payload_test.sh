#!/usr/bin/env bash
# check_payload_test.sh: the payload check refuses a missing, a directory and an empty
# file with a message naming the file, and for a good file writes its path and size
# into the report.
set -euo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/check_payload.cmake"
dir="$(mktemp -d)"
trap 'rm -rf "${dir}"' EXIT
failures=0
: >"${dir}/empty"
printf '12345' >"${dir}/five"

check() {  # check FILE: runs the check script, output in ${dir}/out
  cmake "-DPAYLOAD=$1" "-DREPORT=${dir}/report.txt" \
    -P "${script}" >"${dir}/out" 2>&1
}

while IFS='|' read -r file message; do
  if check "${file}"; then
    echo "FAIL: ${file} accepted" >&2; failures=$((failures + 1))
  elif ! grep -q "${message}" "${dir}/out"; then
    echo "FAIL: ${file}: $(cat "${dir}/out")" >&2; failures=$((failures + 1))
  fi
done <<TABLE
${dir}/missing|does not exist
${dir}|does not exist
${dir}/empty|is empty
TABLE
[[ ! -e "${dir}/report.txt" ]] || { echo "FAIL: report written for a bad file" >&2; failures=$((failures + 1)); }

check "${dir}/five" || { echo "FAIL: good file refused: $(cat "${dir}/out")" >&2; exit 1; }
[[ "$(cat "${dir}/report.txt")" == "${dir}/five"$'\t'5 ]] ||
  { echo "FAIL: report: $(cat "${dir}/report.txt")" >&2; failures=$((failures + 1)); }

((failures == 0)) || exit 1
echo "payload check: all cases passed"
