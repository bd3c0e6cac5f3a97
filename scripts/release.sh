#!/usr/bin/env bash
# release.sh: installs what is missing and builds the setups to publish into dist/,
# the Windows one signed with Authenticode (SHA-256) when a certificate is given:
#   dist/quorvex-setup.exe           Windows x64
#   dist/quorvex-setup               Linux x64
#   dist/quorvex-demo-installer.exe  the signed demo payload the Windows setup embeds
#                                    (only when this run signed it)
#   dist/SHA256SUMS                  the files' digests (`sha256sum -c SHA256SUMS`)
# The builds are reproducible: the same commit gives the same unsigned files, byte
# for byte, in any folder and at any time (scripts/check-reproducible.sh checks it).
#
# Signing: the variables of scripts/sign-authenticode.sh (QUORVEX_SIGN_PKCS12 and
# QUORVEX_SIGN_PASSWORD_FILE or QUORVEX_SIGN_PASSWORD, QUORVEX_SIGN_TIMESTAMP_URL),
# never arguments. Without QUORVEX_SIGN_PKCS12 the script says so in one line and
# leaves the files unsigned.
# Payloads, the installers the setups embed (default: the demo payloads):
#   QUORVEX_PAYLOAD_WINDOWS    Windows installer; sign it before it is embedded
#   QUORVEX_PAYLOAD_LINUX      Linux installer
#   The demo Windows payload is signed like the setup, before the setup embeds it.
# Other settings:
#   QUORVEX_RELEASE_BUILD_DIR  build folders (linux/, windows/ in it), default build/release
#   SOURCE_DATE_EPOCH          time stamped into outputs, default: HEAD's commit time
#   QUORVEX_JOBS               parallel build jobs, default 2
# Exit code: 0 when everything was built (and signed, when asked), 1 otherwise.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=${SECONDS}

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

# Paths the caller gave may be relative to the caller's folder.
absolute() { [[ -z "$1" ]] || realpath -e "$1" || fail "no such file: $1"; }
payload_windows="$(absolute "${QUORVEX_PAYLOAD_WINDOWS:-}")"
payload_linux="$(absolute "${QUORVEX_PAYLOAD_LINUX:-}")"
signing=0
if [[ -n "${QUORVEX_SIGN_PKCS12:-}" ]]; then
  signing=1
  QUORVEX_SIGN_PKCS12="$(absolute "${QUORVEX_SIGN_PKCS12}")"
  QUORVEX_SIGN_PASSWORD_FILE="$(absolute "${QUORVEX_SIGN_PASSWORD_FILE:-}")"
fi
# The password goes to the signing step alone, not to the compilers and tools of the
# build; through the environment (see sign), never as an argument.
password_given="${QUORVEX_SIGN_PASSWORD+set}"
password="${QUORVEX_SIGN_PASSWORD:-}"
unset QUORVEX_SIGN_PASSWORD
export QUORVEX_SIGN_PKCS12 QUORVEX_SIGN_PASSWORD_FILE QUORVEX_SIGN_TIMESTAMP_URL

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH="$(git -C "${repo}" log -1 --format=%ct)" ||
    fail "no SOURCE_DATE_EPOCH and no git commit to take it from"
fi
export SOURCE_DATE_EPOCH

"${repo}/scripts/setup-deps.sh" --debian-only

build_root="${QUORVEX_RELEASE_BUILD_DIR:-${repo}/build/release}"
dist="${repo}/dist"
mkdir -p "${build_root}" "${dist}"

# build PRESET PAYLOAD TARGET: configures the preset's release folder (every time, so
# that SOURCE_DATE_EPOCH and the payload are current) and builds TARGET in Release.
build() {
  local dir="${build_root}/$1"
  (cd "${repo}" && cmake --preset "$1" -B "${dir}" "-DQUORVEX_PAYLOAD=$2" >/dev/null) ||
    fail "configuring ${dir} failed"
  cmake --build "${dir}" --config Release -j "${QUORVEX_JOBS:-2}" --target "$3" ||
    fail "building $3 in ${dir} failed"
}

# sign IN OUT DESCRIPTION (scripts/sign-authenticode.sh)
sign() {
  if [[ -n "${password_given}" ]]; then
    QUORVEX_SIGN_PASSWORD="${password}" "${repo}/scripts/sign-authenticode.sh" "$@"
  else
    "${repo}/scripts/sign-authenticode.sh" "$@"
  fi || fail "signing $1 failed"
}

rm -f "${dist}/quorvex-demo-installer.exe" "${dist}/SHA256SUMS"
published=(quorvex-setup.exe quorvex-setup)

build linux "${payload_linux}" quorvex-setup
cp "${build_root}/linux/src/app/Release/quorvex-setup" "${dist}/quorvex-setup"

if ((signing)) && [[ -z "${payload_windows}" ]]; then
  build windows "" quorvex_payload
  payload_windows="${build_root}/signed/quorvex-demo-installer.exe"
  mkdir -p "${build_root}/signed"
  sign "${build_root}/windows/payload/Release/quorvex-demo-installer.exe" "${payload_windows}" Quorvex
  cp "${payload_windows}" "${dist}/quorvex-demo-installer.exe"
  published+=(quorvex-demo-installer.exe)
fi
build windows "${payload_windows}" quorvex-setup
windows_exe="${build_root}/windows/src/app/Release/quorvex-setup.exe"
if ((signing)); then
  sign "${windows_exe}" "${dist}/quorvex-setup.exe" "Quorvex Setup"
  echo "release.sh: signed dist/quorvex-setup.exe"
else
  cp "${windows_exe}" "${dist}/quorvex-setup.exe"
  echo "release.sh: no signing certificate (QUORVEX_SIGN_PKCS12 is not set): dist/quorvex-setup.exe is not signed"
fi

(cd "${dist}" && sha256sum "${published[@]}" >SHA256SUMS && cat SHA256SUMS)
echo "release.sh: dist/ ready in $((SECONDS - start)) s (SOURCE_DATE_EPOCH ${SOURCE_DATE_EPOCH})"
