#!/bin/sh
# A stand-in installer for the window tests, scripted through files in $E2E_DIR:
#   installer.log  one line per run: "<pid> <arguments>"
#   exit-codes     the exit code of the n-th run on line n (missing: 0)
#   hold           while it exists, the run waits (the test removes it to go on)
#   hold-<n>       while it exists, the n-th run waits
# A run that exits 0 installs a quorvex-desktop that appends "<argc>:<args>" to
# $E2E_DIR/app.log, into $XDG_DATA_HOME/Quorvex as the setup expects.
echo "$$ $*" >> "$E2E_DIR/installer.log"
runs=$(wc -l < "$E2E_DIR/installer.log")
while [ -e "$E2E_DIR/hold" ] || [ -e "$E2E_DIR/hold-$runs" ]; do sleep 0.02; done
code=$(sed -n "${runs}p" "$E2E_DIR/exit-codes" 2>/dev/null)
[ -n "$code" ] || code=0
if [ "$code" = 0 ]; then
  mkdir -p "$XDG_DATA_HOME/Quorvex"
  printf '#!/bin/sh\necho "$#:$*" >> "%s/app.log"\n' "$E2E_DIR" > "$XDG_DATA_HOME/Quorvex/quorvex-desktop"
  chmod +x "$XDG_DATA_HOME/Quorvex/quorvex-desktop"
fi
exit "$code"
