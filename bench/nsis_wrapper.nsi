; A plain NSIS wrapper around the payload: the peer that scripts/bench-windows.sh
; measures the setup's /S mode against. Silent, per user, default compression: it
; unpacks the installer into its temporary plug-ins folder, runs it with /S, waits,
; and ends with the installer's exit code. A 64-bit stub, like the setup and the demo
; payload: the project's Wine prefix runs no 32-bit programs.
;   makensis -DPAYLOAD=<installer.exe> -DOUTFILE=<wrapper.exe> nsis_wrapper.nsi
Unicode true
Target amd64-unicode
Name "Quorvex"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=Quorvex-installer.exe" "${PAYLOAD}"
  ExecWait '"$PLUGINSDIR\Quorvex-installer.exe" /S' $0
  SetErrorLevel $0
SectionEnd
