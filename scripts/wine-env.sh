# shellcheck shell=bash
# Sourced by everything that runs Windows programs of this project under Wine:
#   . scripts/wine-env.sh
# Exports the project's own 64-bit prefix inside the build tree and the settings that
# keep Wine quiet and free of installer dialogs.
#
#   QUORVEX_WINEPREFIX   use this prefix instead of <repo>/build/wineprefix
#   QUORVEX_WINEDEBUG    use this WINEDEBUG channel list instead of -all
#
# WINEDLLOVERRIDES: mscoree and mshtml are disabled so that Wine never offers to
# download Mono or Gecko; winemenubuilder is disabled so that installers run in the
# prefix do not write menu entries and file associations into the host's home. An
# override list the caller already exported (a test forcing a native DLL, say) is
# kept and appended, so it still takes effect.

_quorvex_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_quorvex_overrides="mscoree,mshtml=;winemenubuilder.exe=d"

export WINEARCH=win64
export WINEPREFIX="${QUORVEX_WINEPREFIX:-${_quorvex_repo}/build/wineprefix}"
export WINEDEBUG="${QUORVEX_WINEDEBUG:--all}"
case ";${WINEDLLOVERRIDES:-};" in
  *";${_quorvex_overrides};"*) ;;  # sourced twice: already in place
  ";;") export WINEDLLOVERRIDES="${_quorvex_overrides}" ;;
  *) export WINEDLLOVERRIDES="${_quorvex_overrides};${WINEDLLOVERRIDES}" ;;
esac
unset _quorvex_repo _quorvex_overrides
