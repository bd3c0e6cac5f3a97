; A plain NSIS wrapper around the payload: the peer that scripts/bench-windows.sh
; measures the setup's /S mode against. Silent, per user, default compression: it
; unpacks the installer into its temporary plug-ins folder, runs it with /S, waits,
; and ends with the installer's exit code.
;   makensis -DPAYLOAD=<installer.exe> -DOUTFILE=<wrapper.exe> nsis_wrapper.nsi
Unicode true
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
