# windows_repair_drill.ps1: shows on a real Windows machine (the hosted runners of
# .github/workflows/windows.yml) what scripts/windows-smoke.ps1 must do with the journal
# of a run that was stopped before its end, which no test here can run:
#   - it puts back what that run left changed before it checks any precondition: the
#     drill leaves such a journal (the machine's own install moved aside, a scratch
#     folder), then runs the smoke check with a setup that does not exist;
#   - it matches processes by id and start time: the journal also names a live process
#     by its id with another start time, as when Windows gave a stopped setup's id to a
#     new process, and that process and the work folder of its id must be left alone.
# Then the drill's stand-in for the machine's own install is in %LOCALAPPDATA%\Quorvex,
# with a key of its own in HKCU\Software\Quorvex; run again with -AfterSmoke after the
# smoke check's own runs (which move both aside, the key through reg export, and put them
# back through reg import), it checks that they put both back as they were, and removes
# them.
#
#   powershell -ExecutionPolicy Bypass -File windows_repair_drill.ps1 -Smoke <windows-smoke.ps1> [-OutputDir <folder>]
#   powershell -ExecutionPolicy Bypass -File windows_repair_drill.ps1 -AfterSmoke
#
# Each check prints an "ok" or "FAIL" line; exit code 0 when all passed, 1 otherwise.
# Meant for a machine given to tests: it refuses to start where a Quorvex install or a
# journal of the smoke check is there already.
[CmdletBinding()]
param(
  [string]$Smoke = '',
  [string]$OutputDir = '',
  [switch]$AfterSmoke
)

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'

$LocalAppData = [Environment]::GetFolderPath('LocalApplicationData')
$AppDir = Join-Path $LocalAppData 'Quorvex'
$StateDir = Join-Path $LocalAppData 'Quorvex.windows-smoke-backup'
$Marker = 'quorvex-drill.txt'
$MarkerText = 'the machine''s own Quorvex install, as the drill left it'
$Key = 'HKCU:\Software\Quorvex'
$KeyValue = 'quorvex-drill'

# The drill's value in the install's key, or $null.
function Get-DrillValue {
  $item = Get-ItemProperty -LiteralPath $Key -Name $KeyValue -ErrorAction SilentlyContinue
  if ($null -eq $item) { return $null }
  return $item.$KeyValue
}
$Failed = 0

function Check($ok, [string]$what) {
  if ($ok) {
    Write-Host "ok   $what"
    return
  }
  Write-Host "FAIL $what"
  $script:Failed++
}

if ($AfterSmoke) {
  $markerPath = Join-Path $AppDir $Marker
  $kept = $null
  if (Test-Path -LiteralPath $markerPath) { $kept = [IO.File]::ReadAllText($markerPath) }
  Check ($kept -eq $MarkerText) "the smoke check's runs put the machine's own install back as it was ($markerPath)"
  $value = Get-DrillValue
  Check ($value -eq $MarkerText) "the smoke check's runs put the install's key back as it was ($Key)"
  Check (-not (Test-Path -LiteralPath $StateDir)) "no journal is left ($StateDir)"
  # Only the drill's own stand-ins go: anything else under these names is not its to remove.
  if ($kept -eq $MarkerText) { Remove-Item -LiteralPath $AppDir -Recurse -Force }
  if ($value -eq $MarkerText) { Remove-Item -LiteralPath $Key -Recurse -Force }
  if ($Failed -gt 0) { exit 1 }
  exit 0
}

if (-not $Smoke) { throw '-Smoke names the windows-smoke.ps1 to drill' }
if (-not $OutputDir) { $OutputDir = Join-Path ([IO.Path]::GetTempPath()) 'windows-repair-drill' }
Check (-not (Test-Path -LiteralPath $AppDir)) "no Quorvex install here before the drill ($AppDir)"
Check (-not (Test-Path -LiteralPath $StateDir)) "no journal of the smoke check here before the drill ($StateDir)"
Check (-not (Test-Path -LiteralPath $Key)) "no Quorvex key here before the drill ($Key)"
if ($Failed -gt 0) { exit 1 }

# A live process, which the journal names by its id with another start time.
$system = [Environment]::SystemDirectory
$info = [Diagnostics.ProcessStartInfo]::new((Join-Path $system 'ping.exe'), '-n 600 127.0.0.1')
$info.UseShellExecute = $false
$info.CreateNoWindow = $true
$live = [Diagnostics.Process]::Start($info)
# The id of a process that has ended: the stopped run itself.
$info = [Diagnostics.ProcessStartInfo]::new((Join-Path $system 'cmd.exe'), '/c exit 0')
$info.UseShellExecute = $false
$info.CreateNoWindow = $true
$ended = [Diagnostics.Process]::Start($info)
$ended.WaitForExit()
$endedId = $ended.Id
$ended.Dispose()

$workDir = Join-Path ([IO.Path]::GetTempPath()) "quorvex-setup-$($live.Id)"
try {
  $null = New-Item -ItemType Directory -Path $workDir -Force
  [IO.File]::WriteAllText((Join-Path $workDir 'live.txt'), 'the work folder of the live process''s id')
  $scratch = Join-Path ([IO.Path]::GetTempPath()) 'quorvex-smoke-drill'
  $null = New-Item -ItemType Directory -Path $scratch -Force
  $saved = Join-Path $StateDir 'Quorvex'
  $null = New-Item -ItemType Directory -Path $saved -Force
  [IO.File]::WriteAllText((Join-Path $saved $Marker), $MarkerText)
  $liveStart = $live.StartTime.ToFileTimeUtc()
  [IO.File]::WriteAllLines((Join-Path $StateDir 'journal.txt'), [string[]]@(
      '# left by windows_repair_drill.ps1 as a run stopped halfway would leave it',
      "run`t$endedId`t1",
      "scratch`t$scratch",
      "folder`t$AppDir`t$saved",
      'saved',
      "setup`t$($live.Id)`t$($liveStart + 1)`t$workDir"))

  $missing = Join-Path ([IO.Path]::GetTempPath()) 'quorvex-drill-no-such-setup.exe'
  $powershell = Join-Path $PSHOME 'powershell.exe'
  & $powershell -NoProfile -ExecutionPolicy Bypass -File $Smoke -Setup $missing -OutputDir $OutputDir
  $code = $LASTEXITCODE
  Write-Host '-- the drill'
  Check ($code -eq 1) "the smoke check, its setup missing, ends with exit code 1 (got $code)"
  $said = @()
  $summary = Join-Path $OutputDir 'windows-smoke.txt'
  if (Test-Path -LiteralPath $summary) { $said = @([IO.File]::ReadAllLines($summary)) }
  $repairAt = [Array]::IndexOf($said, '-- putting back what an earlier run left')
  $preconditionsAt = [Array]::IndexOf($said, '-- preconditions')
  Check ($repairAt -ge 0 -and $repairAt -lt $preconditionsAt) 'it put back what the stopped run left before it checked its preconditions'
  Check (@($said | Where-Object { $_.StartsWith("FAIL the setup is at $missing") }).Count -eq 1) 'its precondition on the setup failed'
  Check ([IO.File]::Exists((Join-Path $AppDir $Marker))) "the install the stopped run had moved aside is back in $AppDir"
  Check (-not (Test-Path -LiteralPath $StateDir)) 'the journal and its folder are gone'
  Check (-not (Test-Path -LiteralPath $scratch)) "the stopped run's scratch folder is gone"
  Check (-not $live.HasExited) "pid $($live.Id), named in the journal with another start time, still runs"
  Check ([IO.File]::Exists((Join-Path $workDir 'live.txt'))) "the work folder of its id is left alone ($workDir)"
  # The machine's own install has a key too, for the smoke check's runs to move aside and
  # put back (checked by -AfterSmoke).
  $null = New-Item -Path $Key -Force
  $null = New-ItemProperty -LiteralPath $Key -Name $KeyValue -Value $MarkerText -PropertyType String -Force
  Check ((Get-DrillValue) -eq $MarkerText) "the stand-in install's key is in place ($Key)"
} finally {
  try { $live.Kill() } catch { }
  $live.Dispose()
  if (Test-Path -LiteralPath $workDir) { Remove-Item -LiteralPath $workDir -Recurse -Force }
}
if ($Failed -gt 0) { exit 1 }
exit 0
