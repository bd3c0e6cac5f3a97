#!/usr/bin/env bash
# fuzz.sh: builds the libFuzzer targets of the host bridge with clang (ASan + UBSan)
# in their own build folder and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS]   run every target for SECONDS (default 20) each
#   scripts/fuzz.sh --ctest     only the short registered runs (ctest -L fuzz)
#   QUORVEX_FUZZ_BUILD_DIR      build folder, default build/fuzz
# New inputs are kept in <build>/fuzz/corpus/<target>; the seeds in fuzz/corpus stay
# untouched. A crash leaves its input as crash-* in the build folder.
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
  (cd "${dir}" && "${dir}/fuzz/RelWithDebInfo/quorvex_fuzz_${t}" -max_total_time="${seconds}" -max_len=4096 \
    -print_final_stats=1 "${dir}/fuzz/corpus/${t}" "${repo}/fuzz/corpus/${t}")
done
