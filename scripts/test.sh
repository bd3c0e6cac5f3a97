#!/usr/bin/env bash
# test.sh: installs what is missing, builds both presets (Debug) and runs every test
# registered with ctest: the native suite, then the Windows suite under Wine (unit
# tests, integration tests, the pages in Chromium and the GTK window tests are all
# ctest entries). Ends with one summary line.
#   QUORVEX_TEST_JOBS   ctest parallel jobs, default 2
# Exit code: 0 when everything built and every test passed, 1 otherwise.
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/build-dirs.sh
. "${repo}/scripts/build-dirs.sh"
cd "${repo}" || exit 1

start=${SECONDS}
scripts/setup-deps.sh || { echo "test.sh: FAILED (installing dependencies)"; exit 1; }
build_ok=1
scripts/build.sh Debug || build_ok=0

status=0
summary=()
((build_ok)) || { status=1; summary+=("build FAILED"); }
log="$(mktemp)"
trap 'rm -f "${log}"' EXIT
for preset in linux windows; do
  dir="$(build_dir "${preset}")"
  echo
  echo "== ctest ${preset}"
  if [[ ! -f "${dir}/CTestTestfile.cmake" ]]; then
    status=1
    summary+=("${preset}: not configured")
    continue
  fi
  if [[ "${preset}" == windows ]] && ! scripts/wine-run cmd.exe /c exit 0 </dev/null >/dev/null; then
    # The Windows suite shares one Wine prefix. Made here, before the tests, a failure
    # is reported once with the end of its log, not inside whichever test came first.
    status=1
    summary+=("windows: the Wine prefix could not be made")
    continue
  fi
  # The same as `ctest --preset <preset>`, but for the folder actually built.
  ctest --test-dir "${dir}" -C Debug --output-on-failure -j "${QUORVEX_TEST_JOBS:-2}" 2>&1 |
    tee "${log}"
  code=${PIPESTATUS[0]}
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of' "${log}" | tail -1)"
  ((code == 0)) || status=1
  summary+=("${preset}: ${line:-no tests ran (ctest exit code ${code})}")
done

echo
verdict=PASSED
((status == 0)) || verdict=FAILED
summary_text="$(printf '%s; ' "${summary[@]}")"
echo "test.sh: ${verdict} in $((SECONDS - start)) s (${summary_text%; })"
exit "${status}"
