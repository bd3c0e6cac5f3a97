# windows-smoke.ps1: the one check that needs a real Windows 10/11 machine with the
# Evergreen WebView2 runtime (the tests on Linux run the window against a fake
# runtime under Wine). Copy dist\quorvex-setup.exe (built with the demo payload) and
# this script to the machine, then in PowerShell:
#
#   powershell -ExecutionPolicy Bypass -File .\windows-smoke.ps1 [-Setup .\quorvex-setup.exe]
#
# It starts the setup as a user would, and checks what it can see from outside:
#   - a WebView2 runtime is registered (otherwise the setup would run the wizard);
#   - the setup window appears with its title, and the setup ends with exit code 0;
#   - the demo application is installed in %LOCALAPPDATA%\Quorvex and was started
#     (the demo application notes each start in quorvex-desktop.ran beside itself);
#   - the setup's work folder in %TEMP% is gone.
# (Saved as UTF-8 with a byte-order mark: Windows PowerShell 5.1 reads a script
# without one in the ANSI code page, which would garble the Russian title.)
# Watch the window while it runs: black from the first moment, the product mark, the
# Russian title and status, the bar filling; the title strip moves the window, the
# minimise button minimises it. Exit code: 0 when every check passed, 1 otherwise.
param([string]$Setup = (Join-Path $PSScriptRoot "quorvex-setup.exe"))

$ErrorActionPreference = "Stop"
$failures = 0
function Check($ok, $what) {
  if ($ok) { Write-Host "ok   $what" } else { Write-Host "FAIL $what"; $script:failures++ }
}

$runtimeId = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
$registered = @(
  "HKLM:\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\$runtimeId",
  "HKLM:\SOFTWARE\Microsoft\EdgeUpdate\Clients\$runtimeId",
  "HKCU:\Software\Microsoft\EdgeUpdate\Clients\$runtimeId"
) | Where-Object {
  $pv = (Get-ItemProperty -Path $_ -Name pv -ErrorAction SilentlyContinue).pv
  $pv -and $pv -ne "0.0.0.0"
}
Check ($registered.Count -gt 0) "a WebView2 runtime is registered"
Check (Test-Path $Setup) "the setup is at $Setup"
if ($failures -gt 0) { exit 1 }

$app = Join-Path $env:LOCALAPPDATA "Quorvex"
$ran = Join-Path $app "quorvex-desktop.ran"
$ranBefore = if (Test-Path $ran) { (Get-Content $ran).Count } else { 0 }

$process = Start-Process -FilePath $Setup -PassThru
$workDir = Join-Path ([IO.Path]::GetTempPath()) "quorvex-setup-$($process.Id)"
$titleSeen = $false
for ($i = 0; $i -lt 600 -and -not $process.HasExited; $i++) {
  $process.Refresh()
  if ($process.MainWindowTitle -eq "Установка Quorvex") { $titleSeen = $true }
  Start-Sleep -Milliseconds 100
}
if (-not $process.HasExited) { $process.Kill() }
$process.WaitForExit()
Check $titleSeen "the setup window appeared (title 'Установка Quorvex')"
Check ($process.ExitCode -eq 0) "the setup ended with exit code 0 (got $($process.ExitCode))"
Check (Test-Path (Join-Path $app "quorvex-desktop.exe")) "the application is installed in $app"
$ranAfter = if (Test-Path $ran) { (Get-Content $ran).Count } else { 0 }
Check ($ranAfter -gt $ranBefore) "the installed application was started"

# The exit clean-up has run by the time the process ends; give the file system a
# moment for anything the browser may still be letting go of.
Start-Sleep -Seconds 2
Check (-not (Test-Path $workDir)) "the work folder $workDir is gone"

if ($failures -gt 0) { Write-Host "$failures check(s) failed"; exit 1 }
Write-Host "all checks passed"
exit 0
