#!/usr/bin/env bash
# bench_rounds_test.sh: scripts/bench-rounds.py runs the warm-up, then one run of each
# command per round with the order rotated by one place each round, prints a ratio per
# pair, and stops with exit code 1 at a command that fails.
set -euo pipefail
rounds="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/bench-rounds.py"
dir="$(mktemp -d)"
trap 'rm -rf "${dir}"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

note() { echo "$1=sh -c 'printf $1 >>${dir}/order'"; }
out="$(python3 "${rounds}" --rounds 3 --warmup 1 --compare a/c "$(note a)" "$(note b)" "$(note c)")"
[[ "$(cat "${dir}/order")" == "abc""abc""bca""cab" ]] || fail "order: $(cat "${dir}/order")"
grep -q "^  a / c: [0-9.]* \[[0-9.]* \.\. [0-9.]*\]$" <<<"${out}" || fail "ratio line: ${out}"

if python3 "${rounds}" --rounds 1 --warmup 0 "ok=true" "bad=false" >/dev/null 2>&1; then
  fail "a failing command was measured"
fi
echo "bench rounds: ok"
