#!/usr/bin/env bash
# demo_installs_windows.sh INSTALLER.exe
# Runs the NSIS demo installer under Wine, in the project's prefix, the way the setup
# does (/S, nothing else) and in its other forms, and checks the files, the location
# record, the uninstall entry and the exit codes. It removes what it installed at the
# end; it holds the ctest lock quorvex_wine_user because it uses the prefix's one user.
set -euo pipefail
installer="$1"
run="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/wine-run"
location_key='HKCU\Software\Quorvex\Quorvex'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex'
chosen='C:\quorvex-demo-test'  # no spaces: NSIS wants "_?=" unquoted
root="$(mktemp -d)"
failures=0

fail() {
  echo "FAIL [${case_name}]: $*" >&2
  failures=$((failures + 1))
}

# read_key KEY: loads the key's values into the array `values` (name -> data as
# reg.exe prints it; "(Default)" for the default value) with one Wine start.
declare -A values
read_key() {
  values=()
  local line name
  while IFS= read -r line; do
    [[ "${line}" =~ ^\ +(.+)\ +REG_[A-Z_]+\ +(.*)$ ]] || continue
    name="${BASH_REMATCH[1]%"${BASH_REMATCH[1]##*[! ]}"}"
    values["${name}"]="${BASH_REMATCH[2]}"
  done < <("${run}" reg query "$1" 2>/dev/null | tr -d '\r' || true)
}

record() {
  read_key "${location_key}"
  echo "${values[(Default)]:-}"
}

unix_path() { "${run}" winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }

clean_up() {
  "${run}" reg delete 'HKCU\Software\Quorvex' /f >/dev/null 2>&1 || true
  "${run}" reg delete "${uninstall_key}" /f >/dev/null 2>&1 || true
  rm -rf "${default_dir_unix:-/nonexistent}" "${chosen_unix:-/nonexistent}" "${root}"
}

# install NAME EXPECTED_EXIT ARGS...
install() {
  case_name="$1"
  local expected="$2" code=0
  shift 2
  "${run}" "${installer}" "$@" >/dev/null 2>&1 || code=$?
  [[ "${code}" == "${expected}" ]] || fail "exit code ${code}, expected ${expected}"
}

# check_installed DIR (Windows path): program and uninstaller in DIR, the record and
# the uninstall entry naming DIR, and no start of the program by the installer.
check_installed() {
  local dir="$1" dir_unix
  dir_unix="$(unix_path "${dir}")"
  [[ -f "${dir_unix}/quorvex-desktop.exe" ]] || fail "no ${dir}\\quorvex-desktop.exe"
  [[ -f "${dir_unix}/uninstall.exe" ]] || fail "no ${dir}\\uninstall.exe"
  [[ ! -e "${dir_unix}/quorvex-desktop.ran" ]] || fail "the installer started the program"
  [[ "$(record)" == "${dir}" ]] || fail "location record '$(record)', expected '${dir}'"
  read_key "${uninstall_key}"
  local name expected
  while IFS='|' read -r name expected; do
    [[ "${values[${name}]:-}" == "${expected}" ]] ||
      fail "${name} is '${values[${name}]:-}', expected '${expected}'"
  done <<TABLE
DisplayName|Quorvex
Publisher|Quorvex
DisplayVersion|0.2.2
DisplayIcon|"${dir}\\quorvex-desktop.exe"
InstallLocation|"${dir}"
UninstallString|"${dir}\\uninstall.exe"
MainBinaryName|quorvex-desktop.exe
NoModify|0x1
NoRepair|0x1
TABLE
  [[ "${values[EstimatedSize]:-}" =~ ^0x[0-9a-f]+$ ]] || fail "EstimatedSize"
}

# Creates the prefix on first use, so the paths below can be resolved.
"${run}" cmd /c exit 0 >/dev/null
default_dir="$("${run}" cmd /c echo %LOCALAPPDATA% | tr -d '\r')\\Quorvex"
default_dir_unix="$(unix_path "${default_dir}")"
chosen_unix="$(unix_path "${chosen}")"
trap clean_up EXIT
clean_up
mkdir -p "${root}"

install standard_folder 0 /S
check_installed "${default_dir}"

# The stand-in records its command line and working directory beside itself.
case_name=stand_in
(cd "${root}" && "${run}" "${default_dir_unix}/quorvex-desktop.exe" --flag)
expected_line="$(printf '"%s" --flag\tZ:%s' "${default_dir}\\quorvex-desktop.exe" "${root//\//\\}")"
[[ "$(cat "${default_dir_unix}/quorvex-desktop.ran" 2>/dev/null)" == "${expected_line}" ]] ||
  fail "stand-in record '$(cat "${default_dir_unix}/quorvex-desktop.ran" 2>/dev/null)', expected '${expected_line}'"

install folder_switch 0 /S "/D=${chosen}"
check_installed "${chosen}"

# The folder recorded by the earlier install wins over the standard one.
rm -f "${default_dir_unix}/quorvex-desktop.exe" "${chosen_unix}/quorvex-desktop.exe"
install recorded_folder 0 /S
check_installed "${chosen}"
[[ ! -e "${default_dir_unix}/quorvex-desktop.exe" ]] || fail "installed into the standard folder"

install abort 2 /S '/D=Z:\proc\quorvex-cannot-exist'
[[ "$(record)" == "${chosen}" ]] || fail "record changed by a failed install"

case_name=uninstall
"${run}" "${chosen}\\uninstall.exe" /S "_?=${chosen}" >/dev/null 2>&1 || fail "uninstaller failed"
[[ ! -e "${chosen_unix}/quorvex-desktop.exe" ]] || fail "program left after uninstall"
[[ -z "$(record)" ]] || fail "location record left after uninstall"
read_key "${uninstall_key}"
((${#values[@]} == 0)) || fail "uninstall entry left"

if ((failures > 0)); then
  echo "${failures} check(s) failed" >&2
  exit 1
fi
echo "demo installer under Wine: all cases passed"
