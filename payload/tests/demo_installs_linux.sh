#!/usr/bin/env bash
# demo_installs_linux.sh INSTALLER
# Runs the Linux demo installer the way the setup does (/S, nothing else) and in its
# other forms, each case in a fresh throw-away home, and checks the program, the
# location record and the exit code it leaves.
set -euo pipefail
installer="$1"
root="$(mktemp -d)"
trap 'rm -rf "${root}"' EXIT
failures=0

fail() {
  echo "FAIL [${case_name}]: $*" >&2
  failures=$((failures + 1))
}

# check_install FOLDER RECORD: the stand-in is in FOLDER, RECORD names FOLDER exactly
# (no newline), and the installer did not start the program.
check_install() {
  local folder="$1" record="$2"
  [[ -x "${folder}/quorvex-desktop" ]] || fail "no executable ${folder}/quorvex-desktop"
  [[ "$(stat -c %a "${folder}/quorvex-desktop" 2>/dev/null)" == 755 ]] || fail "program mode"
  [[ -f "${record}" ]] || { fail "no record ${record}"; return; }
  [[ "$(cat "${record}"; echo x)" == "${folder}x" ]] || fail "record holds '$(cat "${record}")'"
  [[ ! -e "${folder}/quorvex-desktop.ran" ]] || fail "the installer started the program"
}

# run_case NAME EXPECTED_EXIT [VAR=VALUE...] -- ARGS...: runs the installer in a new
# home with a clean XDG environment plus the given variables.
run_case() {
  case_name="$1"
  local expected="$2"
  shift 2
  local vars=()
  while [[ "$1" != "--" ]]; do vars+=("$1"); shift; done
  shift
  home="${root}/${case_name}"
  mkdir -p "${home}"
  local code=0
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="${home}" "${vars[@]}" \
    "${installer}" "$@" </dev/null >"${home}.out" 2>&1 || code=$?
  [[ "${code}" == "${expected}" ]] || fail "exit code ${code}, expected ${expected}: $(cat "${home}.out")"
}

run_case defaults 0 -- /S
check_install "${home}/.local/share/Quorvex" "${home}/.config/quorvex/install-location"
[[ ! -s "${home}.out" ]] || fail "silent run printed: $(cat "${home}.out")"
# The stand-in records its command line and working directory beside itself.
(cd "${root}" && "${home}/.local/share/Quorvex/quorvex-desktop" --flag "two words")
[[ "$(cat "${home}/.local/share/Quorvex/quorvex-desktop.ran")" == \
   "${home}/.local/share/Quorvex/quorvex-desktop --flag two words"$'\t'"${root}" ]] ||
  fail "stand-in record: $(cat "${home}/.local/share/Quorvex/quorvex-desktop.ran")"

run_case xdg 0 XDG_DATA_HOME="${root}/xdg/data" XDG_CONFIG_HOME="${root}/xdg/config" -- /S
check_install "${root}/xdg/data/Quorvex" "${root}/xdg/config/quorvex/install-location"

run_case xdg_relative_ignored 0 XDG_DATA_HOME=rel/data XDG_CONFIG_HOME=rel/config -- /S
check_install "${home}/.local/share/Quorvex" "${home}/.config/quorvex/install-location"

run_case folder_switch 0 -- /S "/D=${root}/chosen dir/Quorvex"
check_install "${root}/chosen dir/Quorvex" "${home}/.config/quorvex/install-location"

# An earlier install's record wins over the standard folder, /D= over both.
run_case recorded_folder 0 -- /S
mkdir -p "${home}/.config/quorvex"
printf '%s' "${root}/earlier" >"${home}/.config/quorvex/install-location"
run_case recorded_folder 0 -- /S
check_install "${root}/earlier" "${home}/.config/quorvex/install-location"
run_case recorded_folder 0 -- /S "/D=${root}/override"
check_install "${root}/override" "${home}/.config/quorvex/install-location"

# Reinstalling replaces the program in place.
run_case reinstall 0 -- /S
printf 'old' >"${home}/.local/share/Quorvex/quorvex-desktop"
run_case reinstall 0 -- /S
cmp -s "${home}/.local/share/Quorvex/quorvex-desktop" "${root}/defaults/.local/share/Quorvex/quorvex-desktop" ||
  fail "old program left in place"

run_case uncreatable_folder 2 -- /S /D=/proc/quorvex-cannot-exist
[[ ! -e "${home}/.config/quorvex/install-location" ]] || fail "record written after a failure"
run_case relative_folder 2 -- /S /D=relative/Quorvex

# Without /S it is the terminal wizard; with no terminal on stdin it asks nothing.
run_case wizard 0 -- 
check_install "${home}/.local/share/Quorvex" "${home}/.config/quorvex/install-location"
grep -q "Install folder: ${home}/.local/share/Quorvex" "${home}.out" || fail "wizard output: $(cat "${home}.out")"

if ((failures > 0)); then
  echo "${failures} check(s) failed" >&2
  exit 1
fi
echo "demo installer: all cases passed"
