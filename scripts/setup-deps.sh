#!/usr/bin/env bash
# setup-deps.sh [--debian-only]
# Installs what building and testing this project needs and is not there yet.
# Idempotent: when everything is present it only checks (well under a second) and
# changes nothing. Needs root (or sudo) only when something is missing.
#   - Debian packages in `packages` below (apt-get install --no-install-recommends;
#     apt-get update runs only when something has to be installed or the source
#     entries changed)
#   - a deb-src entry for Debian's main archive (for apt-get source)
#   - the node packages of tests/pages (browser tests), tests/smoke (the PowerShell
#     parser that checks scripts/windows-smoke.ps1) and tests/workflows (the workflow
#     validator that checks .github/workflows): npm ci in each folder whose lock file
#     exists and whose node_modules is missing or older than the lock file; not with
#     --debian-only (builds alone need no node packages)
set -euo pipefail
debian_only=0
[[ "${1:-}" == --debian-only ]] && debian_only=1

# One list for everything; add packages here.
packages=(
  cmake ninja-build g++ g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  wine wine64 nsis brotli libbrotli-dev
  xvfb xauth openbox xdotool imagemagick x11-utils fonts-dejavu-core fonts-noto-core dbus-x11
  dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi
  libgtk-3-dev libwebkit2gtk-4.1-dev chromium
  clang clang-format libclang-rt-14-dev dpkg-dev hyperfine googletest libgtest-dev libbenchmark-dev
  python3 osslsigncode openssl devscripts time tesseract-ocr tesseract-ocr-rus mono-mcs
)
# Installed from Debian only when the commands are missing: a node from elsewhere
# (nodesource, say) already brings its own npm and conflicts with Debian's.
node_packages=(nodejs npm)

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source_list=/etc/apt/sources.list.d/quorvex-deb-src.sources

as_root() {
  if [[ "$(id -u)" == 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "setup-deps: need root to run: $*" >&2
    exit 1
  fi
}

# Packages of the list that are not installed ("ii" in dpkg's status).
missing=()
declare -A installed=()
while read -r status name; do
  [[ "${status}" == ii ]] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
for p in "${packages[@]}"; do
  [[ -n "${installed[${p}]:-}" ]] || missing+=("${p}")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=("${node_packages[@]}")
fi

# Source entries: Debian's main archive only. The security archive's pool is not
# reachable from the build machines, and with a deb-src entry for it `apt-get source`
# picks the security version and fails to download it.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME}")"
source_entry="Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${codename} ${codename}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
other_lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
other_lists=("${other_lists[@]/${source_list}/}")
need_update=0
if [[ -f "${source_list}" ]] ||
   ! grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' "${other_lists[@]}"; then
  if [[ "$(cat "${source_list}" 2>/dev/null)" != "${source_entry}" ]]; then
    echo "setup-deps: writing Debian source entries (${source_list})"
    printf '%s\n' "${source_entry}" | as_root tee "${source_list}" >/dev/null
    need_update=1
  fi
fi
if ((!need_update)) && ! compgen -G '/var/lib/apt/lists/*_Sources*' >/dev/null; then
  need_update=1  # source entries present but their index never fetched
fi

if ((${#missing[@]} > 0)); then
  echo "setup-deps: installing ${missing[*]}"
  need_update=1
fi
if ((need_update)); then
  as_root apt-get update -q
fi
if ((${#missing[@]} > 0)); then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi

for folder in tests/pages tests/smoke tests/workflows; do
  dir="${repo}/${folder}"
  ((!debian_only)) && [[ -f "${dir}/package-lock.json" ]] || continue
  stamp="${dir}/node_modules/.package-lock.json"
  if [[ ! -f "${stamp}" || "${dir}/package-lock.json" -nt "${stamp}" ]]; then
    echo "setup-deps: npm ci in ${folder}"
    (cd "${dir}" && npm ci --no-audit --no-fund)
  fi
done
