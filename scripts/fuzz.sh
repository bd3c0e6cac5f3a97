#!/usr/bin/env bash
# fuzz.sh: builds the libFuzzer targets of the host bridge with clang (ASan + UBSan)
# in their own build folder and runs each for a bounded time, with its dictionary
# (fuzz/<target>.dict) and inputs up to 70,000 bytes from the first mutation on
# (-len_control=0), past the message limit of 64 KiB; seeds at the limit come from the
# build (fuzz/CMakeLists.txt). Without -len_control=0 libFuzzer grows its inputs so
# slowly that a 10-minute run never crossed the limit.
#   scripts/fuzz.sh [SECONDS]   run every target for SECONDS (default 20) each
#   scripts/fuzz.sh --ctest     only the short registered runs (ctest -L fuzz)
#   QUORVEX_FUZZ_BUILD_DIR      build folder, default build/fuzz
# New inputs are kept in <build>/fuzz/corpus/<target>; the seeds in fuzz/corpus stay
# untouched. A crash leaves its input as crash-* in the build folder. Each run ends
# with a line "fuzz <target>: <executions> executions in <seconds> s".
# Exit code: 0 when nothing was found, else the failing target's.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${QUORVEX_FUZZ_BUILD_DIR:-${repo}/build/fuzz}"
# Absolute, since the fuzzers run from inside it (their crash files land there).
mkdir -p "${dir}" && dir="$(cd "${dir}" && pwd)"
targets=(message request)

# Multi-config like the presets, so the rest of the project configures the same way.
cmake -S "${repo}" -B "${dir}" -G "Ninja Multi-Config" -DCMAKE_CONFIGURATION_TYPES=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVEX_FUZZ=ON >/dev/null
cmake --build "${dir}" --config RelWithDebInfo -j2 --target "${targets[@]/#/quorvex_fuzz_}"

if [[ "${1:-}" == --ctest ]]; then
  exec ctest --test-dir "${dir}" -C RelWithDebInfo -L fuzz --output-on-failure
fi

seconds="${1:-20}"
for t in "${targets[@]}"; do
  echo "== fuzz ${t} for ${seconds} s"
  mkdir -p "${dir}/fuzz/corpus/${t}"
  log="${dir}/fuzz/${t}.log"
  set +e
  (cd "${dir}" && "${dir}/fuzz/RelWithDebInfo/quorvex_fuzz_${t}" -max_total_time="${seconds}" \
    -max_len=70000 -len_control=0 -dict="${repo}/fuzz/${t}.dict" -print_final_stats=1 \
    "${dir}/fuzz/corpus/${t}" "${repo}/fuzz/corpus/${t}" "${dir}/fuzz/seeds/${t}") 2>&1 |
    tee "${log}"
  status="${PIPESTATUS[0]}"
  set -e
  [[ "${status}" == 0 ]] || exit "${status}"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}")"
  echo "fuzz ${t}: ${runs:-?} executions in ${seconds} s"
done
