; Demo installer of the Quorvex desktop application: a real NSIS 3 installer that
; keeps the payload contract the setup relies on, so the setup has something real to
; carry, write and run.
;
;   makensis -DQUORVEX_STANDIN=<quorvex-desktop.exe> -DQUORVEX_OUTFILE=<installer.exe> installer.nsi
;
; Behaviour:
;   /S        silent: no window, no question; never starts the program afterwards
;   /D=<dir>  install folder (NSIS rule: last argument, no quotes)
;   folder    /D= if given, else the folder recorded by an earlier install
;             (HKCU\Software\Quorvex\Quorvex, default value), else $LOCALAPPDATA\Quorvex
;   exit code 0 installed, 1 cancelled in the wizard, 2 aborted (any write failed)
;   Started without /S it is a wizard: welcome, folder, progress, finish.
; Shortcuts and the web view runtime download of the production installer are left
; out: nothing in the setup relies on them, and the machines this demo runs on have
; no route to Microsoft's download server.

!ifndef QUORVEX_STANDIN | QUORVEX_OUTFILE
  !error "define QUORVEX_STANDIN and QUORVEX_OUTFILE"
!endif

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestDPIAwareness PerMonitorV2
ManifestSupportedOS all

!define PRODUCT "Quorvex"
!define VERSION "0.2.2"
!define MAIN_BINARY "quorvex-desktop.exe"
!define LOCATION_KEY "Software\Quorvex\Quorvex"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex"

Name "${PRODUCT}"
OutFile "${QUORVEX_OUTFILE}"
InstallDir "$LOCALAPPDATA\${PRODUCT}"
; An earlier install's record wins over InstallDir; /D= wins over both.
InstallDirRegKey HKCU "${LOCATION_KEY}" ""
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PRODUCT}"

!include "MUI2.nsh"

!define MUI_FINISHPAGE_RUN "$INSTDIR\${MAIN_BINARY}"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

; Ends the install with exit code 2 when the error flag is set.
!macro AbortOnError what
  IfErrors 0 +4
    DetailPrint "${what} failed"
    SetErrorLevel 2
    Abort
!macroend

Function .onInit
  SetShellVarContext current
  SetRegView 64
FunctionEnd

Section "Install" SecInstall
  ClearErrors
  CreateDirectory "$INSTDIR"
  !insertmacro AbortOnError "Creating $INSTDIR"
  SetOutPath "$INSTDIR"

  ; "try": a program file that cannot be replaced (a running copy, say) is reported
  ; through the error flag instead of a retry dialog, and the install fails with 2
  ; rather than ending with 0 over the old copy.
  SetOverwrite try
  File "/oname=${MAIN_BINARY}" "${QUORVEX_STANDIN}"
  !insertmacro AbortOnError "Writing ${MAIN_BINARY}"
  SetOverwrite on
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro AbortOnError "Writing uninstall.exe"

  WriteRegStr HKCU "${LOCATION_KEY}" "" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${MAIN_BINARY}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" '"$INSTDIR"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "MainBinaryName" "${MAIN_BINARY}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecInstall} $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  !insertmacro AbortOnError "Writing the registry entries"
SectionEnd

Function un.onInit
  SetShellVarContext current
  SetRegView 64
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\${MAIN_BINARY}"
  Delete "$INSTDIR\quorvex-desktop.ran"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${LOCATION_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Quorvex"
SectionEnd
