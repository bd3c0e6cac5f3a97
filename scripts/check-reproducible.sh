#!/usr/bin/env bash
# check-reproducible.sh [--keep]: runs scripts/release.sh (unsigned) twice, in two
# copies of this source tree in folders of different names and depths, one after the
# other, and checks that both give byte-identical files:
#   dist/quorvex-setup.exe, dist/quorvex-setup, and the demo payloads they embed
#   (build/release/windows/payload/Release/quorvex-demo-installer.exe,
#    build/release/linux/payload/Release/quorvex-demo-installer)
# Both builds get the same SOURCE_DATE_EPOCH: the environment's, else the time of
# this tree's HEAD commit. Prints the SHA-256 of every file; on a difference also the
# first differing bytes. The copies are removed at the end unless they differ or
# --keep is given; then the last line names their folder:
#   check-reproducible: kept <folder> (copies <folder>/a/quorvex and <folder>/...)
#   QUORVEX_JOBS   parallel build jobs, default 2
# Exit code: 0 identical, 1 different or a build failed, 2 wrong use.
set -uo pipefail
keep=0
case "${1:-}" in
  --keep) keep=1 ;;
  "") ;;
  *) echo "usage: scripts/check-reproducible.sh [--keep]" >&2; exit 2 ;;
esac
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH="$(git -C "${repo}" log -1 --format=%ct 2>/dev/null)" || {
    echo "check-reproducible: no SOURCE_DATE_EPOCH and no git commit to take it from" >&2
    exit 1
  }
fi
export SOURCE_DATE_EPOCH
# The copies build in their own folders, unsigned.
unset QUORVEX_RELEASE_BUILD_DIR QUORVEX_SIGN_PKCS12 QUORVEX_SIGN_PASSWORD QUORVEX_SIGN_PASSWORD_FILE

root="$(mktemp -d /tmp/quorvex-repro.XXXXXX)"
copies=("${root}/a/quorvex" "${root}/second-build/deeper/source-tree")
outputs=(
  dist/quorvex-setup.exe
  dist/quorvex-setup
  build/release/windows/payload/Release/quorvex-demo-installer.exe
  build/release/linux/payload/Release/quorvex-demo-installer
)

# The files git would commit (tracked, and new ones not ignored): no build folders,
# no dist/, no node_modules.
for copy in "${copies[@]}"; do
  mkdir -p "${copy}"
  (cd "${repo}" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 cp --parents --no-dereference -t "${copy}" 2>/dev/null) || true
  # A file deleted but not yet committed is listed and fails to copy: that is fine.
done

status=0
for copy in "${copies[@]}"; do
  echo "== building in ${copy}"
  if ! "${copy}/scripts/release.sh" >"${copy}.log" 2>&1; then
    tail -n 40 "${copy}.log"
    echo "check-reproducible: the build in ${copy} failed (log ${copy}.log)" >&2
    exit 1
  fi
  tail -n 1 "${copy}.log"  # release.sh's time
done

for file in "${outputs[@]}"; do
  a="${copies[0]}/${file}" b="${copies[1]}/${file}"
  digest_a="$(sha256sum <"${a}" | cut -d' ' -f1)"
  digest_b="$(sha256sum <"${b}" | cut -d' ' -f1)"
  if [[ "${digest_a}" == "${digest_b}" ]]; then
    echo "same       ${digest_a}  ${file}"
  else
    status=1
    echo "DIFFERENT  ${digest_a} / ${digest_b}  ${file}"
    cmp -l "${a}" "${b}" | head -n 8
  fi
done

if ((status == 0)); then
  echo "check-reproducible: both builds gave byte-identical files"
else
  echo "check-reproducible: the builds differ" >&2
fi
if ((status == 0 && !keep)); then
  rm -rf "${root}"
else
  echo "check-reproducible: kept ${root} (copies ${copies[*]})"
fi
exit "${status}"
