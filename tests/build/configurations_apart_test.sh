#!/usr/bin/env bash
# configurations_apart_test.sh BUILD_DIR CONFIG OTHER
# Building OTHER's payload leaves CONFIG's payload, its size report (which the
# benchmarks read) and its setup as they were: each configuration has its own, so
# switching between Debug and Release rebuilds and relinks nothing.
set -euo pipefail
build="$1" config="$2" other="$3"
report="${build}/generated/${config}/payload-size.txt"
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ -f "${report}" ]] || fail "no ${config} payload report at ${report}"
before="$(cat "${report}")"
cmake --build "${build}" --config "${other}" --target quorvex_payload >/dev/null
[[ "$(cat "${report}")" == "${before}" ]] || fail "building ${other} rewrote the ${config} report"
payload="$(cut -f1 "${report}")"
[[ "$(stat -c %s "${payload}")" == "$(cut -f2 "${report}")" ]] ||
  fail "building ${other} changed the ${config} payload ${payload}"
# A dry run of the setup: the payload check always runs, but nothing may be embedded,
# compiled or linked again.
plan="$(cmake --build "${build}" --config "${config}" --target quorvex-setup -- -n)"
if grep -E "Embedding|Resources of|Linking|Building" <<<"${plan}"; then
  fail "after building ${other}, the ${config} setup is built again"
fi
echo "configurations apart: ${config} untouched by a ${other} build"
