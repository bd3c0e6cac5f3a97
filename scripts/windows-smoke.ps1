# windows-smoke.ps1: the checks that need a real Windows 10/11 machine with the
# Evergreen WebView2 runtime (the tests on Linux run the window against a fake runtime
# under Wine). scripts/run.sh leaves what it needs in dist/smoke; copy that folder to
# the machine, then, as the user the setup is for (no elevated prompt needed), in
# Windows PowerShell 5.1 (powershell.exe, 64-bit):
#
#   powershell -ExecutionPolicy Bypass -File .\windows-smoke.ps1
#
# Parameters (defaults: beside this script):
#   -Setup         quorvex-setup.exe, built with the demo payload
#   -FixtureSetup  quorvex-setup-fixture.exe (Release): a test build of the setup that
#                  carries the scripted stand-in installer, which this script drives
#                  through its QUORVEX_FIXTURE_* variables (the setup passes its
#                  environment on), and that can be told to act as if no web view
#                  runtime were installed (QUORVEX_TEST_NO_WEB_RUNTIME=1)
#   -OutputDir     where it leaves what a run shows (default windows-smoke-output): the
#                  summary (windows-smoke.txt, every line printed), the screenshots,
#                  each setup's standard error and output, the stand-in installer's
#                  logs, and the log each setup it started wrote to the temporary
#                  folder (Quorvex-setup-YYYYMMDD-HHMMSS-<pid>.log)
#   -Screenshot    the PNG of the setup window (default windows-smoke.png in -OutputDir)
#
# Each check prints one line, "ok" or "FAIL"; a FAIL line ends with what the setup of
# that run wrote to its standard error so far, and names that setup's log.
#   - a WebView2 runtime is registered the way the setup looks for it;
#   - page run (the fixture setup, its stand-in installer held): UI Automation reads
#     the installing status line, which the page's script writes only once the program
#     has answered setup_state with that phase, and the window's screenshot shows the
#     painted page (taken again until it does, within a bound); the screenshot is saved;
#   - failure run (the stand-in exits 2): the failed screen (its heading written by the
#     page's script), Retry pressed through UI Automation starts a second run, which
#     fails too, and the failed screen's Close button ends the setup with exit code 0;
#   - fallback run (the fixture setup told that no runtime is installed): the installer
#     runs as its own wizard (without /S), the setup shows no window and starts no web
#     view, and its exit code is the installer's;
#   - demo run (the shipped setup, told the same and ignoring it): the window, a status
#     written by the page's script, the painted page, the demo application installed in
#     %LOCALAPPDATA%\Quorvex and started, exit code 0;
#   - after every run: its exit code (read through the process handle held from the
#     start), no msedgewebview2.exe still running with the run's work folder, the work
#     folder gone.
# It ends with one summary line. Exit code: 0 when every check passed, 1 otherwise.
#
# Before anything else, even before its preconditions are checked, it puts back what an
# earlier run that was stopped before its end left changed (see the journal below): a
# run that cannot go on (32-bit PowerShell, a folder without the programs, no runtime)
# still gives the user back the Quorvex install that the stopped run moved aside.
#
# What it changes, and how it is put back:
#   - an existing Quorvex install (the folder %LOCALAPPDATA%\Quorvex and its two HKCU
#     keys) is moved aside into %LOCALAPPDATA%\Quorvex.windows-smoke-backup for the
#     runs (the keys exported there with reg.exe) and put back in a finally block;
#   - its own temporary folder (%TEMP%\quorvex-smoke-<pid>) holds the files that hold
#     and release the stand-in installer; removed at the end;
#   - each setup is created suspended, put into a job object that Windows ends with this
#     script, named in the journal and only then let run, so a stopped script leaves
#     none of them (nor their installers and browsers) running;
#   - every change is first written to journal.txt in the backup folder. A run that was
#     stopped before its end (closed window, killed process, power cut) leaves the
#     journal, and the next run puts back what it names before it checks anything (the
#     journal's first line says how to do it by hand). A process is named there by its
#     id and its start time, and only a process with both is stopped, nor is a work
#     folder of an id that now belongs to another process touched: ids are reused.
# Nothing else is changed: no system file, nothing outside the user's profile, the
# user's registry hive and the temporary folder but the output folder.
# (Saved as UTF-8 with a byte-order mark: Windows PowerShell 5.1 reads a script without
# one in the ANSI code page, which would garble the page's Russian texts.)
[CmdletBinding()]
param(
  [string]$Setup = '',
  [string]$FixtureSetup = '',
  [string]$OutputDir = '',
  [string]$Screenshot = ''
)

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'

# The defaults are set here rather than as the parameters' default values: Windows
# PowerShell 5.1 evaluates those of an advanced script before it sets $PSScriptRoot
# (PowerShell issue #4688, fixed in 6.0), so a default built from it names no folder.
if (-not $Setup) { $Setup = Join-Path $PSScriptRoot 'quorvex-setup.exe' }
if (-not $FixtureSetup) { $FixtureSetup = Join-Path $PSScriptRoot 'quorvex-setup-fixture.exe' }
if (-not $OutputDir) { $OutputDir = Join-Path $PSScriptRoot 'windows-smoke-output' }
# Relative names given on the command line are relative to the current folder.
$paths = $ExecutionContext.SessionState.Path
$Setup = $paths.GetUnresolvedProviderPathFromPSPath($Setup)
$FixtureSetup = $paths.GetUnresolvedProviderPathFromPSPath($FixtureSetup)
$OutputDir = $paths.GetUnresolvedProviderPathFromPSPath($OutputDir)
if (-not $Screenshot) { $Screenshot = Join-Path $OutputDir 'windows-smoke.png' }
$Screenshot = $paths.GetUnresolvedProviderPathFromPSPath($Screenshot)

# Every line printed also goes to the summary in the output folder, which the folder's
# making may not allow: then the lines are printed only (a precondition fails later).
$Summary = $null
try {
  $null = New-Item -ItemType Directory -Path $OutputDir -Force
  $Summary = Join-Path $OutputDir 'windows-smoke.txt'
  [IO.File]::WriteAllText($Summary, '', [Text.UTF8Encoding]::new($false))
} catch {
  $Summary = $null
}

# The page's texts this script looks for, each named after what shows it: the window
# title (set by the shell), the status line per phase and the heading (both written by
# the page's script, from the program's answers only), and the buttons. The suite holds
# each to its source (tests/smoke).
$Page = @{
  WindowTitle      = 'Установка Quorvex'
  StatusInstalling = 'Ставим приложение. Это займёт несколько секунд.'
  StatusLaunching  = 'Готово. Открываем Quorvex…'
  HeadingFailed    = 'Не получилось установить'
  ButtonRetry      = 'Попробовать ещё раз'
  ButtonQuit       = 'Закрыть'
}

$RuntimeId = '{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
# Where the installers put the application: the Local AppData known folder (the setup
# looks there too, through LOCALAPPDATA, which names the same folder).
$LocalAppData = [Environment]::GetFolderPath('LocalApplicationData')
$AppDir = Join-Path $LocalAppData 'Quorvex'
# What the demo installer and the stand-in installer write besides the folder: keys
# below HKCU (reg.exe names them HKCU\..., PowerShell HKCU:\...).
$InstallKeys = @('Software\Quorvex', 'Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex')
# The machine's own install while the runs take its place, and the journal.
$StateDir = Join-Path $LocalAppData 'Quorvex.windows-smoke-backup'
$SavedAppDir = Join-Path $StateDir 'Quorvex'
$Journal = Join-Path $StateDir 'journal.txt'
# Not "quorvex-setup-...": each setup's start removes folders of that name.
$Scratch = Join-Path ([IO.Path]::GetTempPath()) "quorvex-smoke-$PID"
# Where a setup writes the log of each run, Quorvex-setup-YYYYMMDD-HHMMSS-<pid>.log: the
# user's temporary folder, which the setups get from this script's environment; the Temp
# folder of Local AppData too, where a setup's work goes when the other's path is long.
$SetupLogFolders = @([IO.Path]::GetTempPath().TrimEnd('\'))
$LocalTemp = Join-Path $LocalAppData 'Temp'
if ($SetupLogFolders -notcontains $LocalTemp) { $SetupLogFolders += $LocalTemp }
# The variables this script gives the setups; none of them reaches a setup unless given.
$SetupVariables = @('QUORVEX_FIXTURE_EXIT', 'QUORVEX_FIXTURE_WAIT_FILE', 'QUORVEX_FIXTURE_INSTALL',
  'QUORVEX_FIXTURE_LOG', 'QUORVEX_TEST_NO_WEB_RUNTIME')
# Bounds, in seconds, of every wait.
$WindowSeconds = 30
$PageSeconds = 60
$PaintSeconds = 20
$RunSeconds = 120
# The stand-in wizard's exit code in the fallback run: neither 0 nor an NSIS code.
$WizardExit = 7
# Lime pixels (sampled every 3 px) that only the painted mark and bar give.
$MinLime = 20

# The job the setups are started into (see Initialize-Desktop), and whether there is one.
$Job = [IntPtr]::Zero
$JobReady = $false

$Failed = [System.Collections.Generic.List[string]]::new()
$Proved = [System.Collections.Generic.List[string]]::new()
# The setup run the current step started last: its standard error goes with every FAIL.
$CurrentRun = $null
# Whether this run has begun a journal, which its finally block then plays back.
$OwnJournal = $false
# This process's start, as the journal records its owner (a process id alone is reused).
$ThisRunStart = [System.Diagnostics.Process]::GetCurrentProcess().StartTime.ToFileTimeUtc()

# Prints a line and adds it to the summary.
function Say([string]$line) {
  Write-Host $line
  if ($null -ne $script:Summary) {
    try {
      [IO.File]::AppendAllText($script:Summary, $line + "`r`n", [Text.UTF8Encoding]::new($false))
    } catch {
      $script:Summary = $null
      Write-Host "     the summary cannot be written any more: $($_.Exception.Message)"
    }
  }
}

function Check($ok, [string]$what) {
  if ($ok) {
    Say "ok   $what"
    return
  }
  $errors = 'no setup started in this step'
  $log = ''
  if ($null -ne $script:CurrentRun) {
    $errors = Get-SetupErrors $script:CurrentRun
    $found = Find-SetupLog $script:CurrentRun
    $log = " [setup log: none found for pid $($script:CurrentRun.Id)]"
    if ($null -ne $found) { $log = " [setup log: $($found.FullName), kept in $OutputDir]" }
  }
  Say "FAIL $what [setup stderr: $errors]$log"
  $script:Failed.Add($what)
}

function Note([string]$what) { Say "     $what" }

# Runs one step; an error it did not expect fails the step and the next step runs.
function Invoke-Step([string]$name, [scriptblock]$body) {
  Say "-- $name"
  $script:CurrentRun = $null
  $before = $script:Failed.Count
  try {
    $null = & $body
  } catch {
    Check $false "${name}: unexpected error: $($_.Exception.Message) (line $($_.InvocationInfo.ScriptLineNumber))"
  }
  return ($script:Failed.Count -eq $before)
}

# Calls the probe every 100 ms until it answers something true, the time is up, or the
# process given has ended; returns that answer, or $null. (Its own names carry "wait",
# so that the probe, which sees the caller's variables, finds none of them hidden.)
function Wait-For([scriptblock]$WaitProbe, [double]$WaitSeconds, $WaitWhileRunning) {
  $waitClock = [System.Diagnostics.Stopwatch]::StartNew()
  while ($true) {
    $waitAnswer = & $WaitProbe
    if ($waitAnswer) { return $waitAnswer }
    if ($null -ne $WaitWhileRunning -and $WaitWhileRunning.HasExited) { return $null }
    if ($waitClock.Elapsed.TotalSeconds -ge $WaitSeconds) { return $null }
    Start-Sleep -Milliseconds 100
  }
}

# A native program's standard error is its own report, not an error of this script.
function Invoke-Native([string]$program, [string[]]$arguments) {
  $ErrorActionPreference = 'Continue'
  $output = @(& $program @arguments 2>&1 | ForEach-Object { [string]$_ })
  return [pscustomobject]@{ Code = $LASTEXITCODE; Output = ($output -join ' ') }
}

function Remove-Quietly([string]$path) {
  try {
    Remove-Item -LiteralPath $path -Recurse -Force
    return $true
  } catch {
    return $false
  }
}

function Get-Lines([string]$path) {
  try {
    if (-not (Test-Path -LiteralPath $path)) { return @() }
    return @(Get-Content -LiteralPath $path)
  } catch {
    return @()
  }
}

# ---- Windows: UI Automation, the screen, processes in a job -----------------------------

# The C# this script needs (Add-Type compiles it with the .NET Framework's C# 5 compiler).
$NativeSource = @'
using System;
using System.Collections;
using System.Collections.Generic;
using System.ComponentModel;
using System.Runtime.InteropServices;
using System.Text;
using Microsoft.Win32.SafeHandles;

namespace QuorvexSmoke {
  public static class Win32 {
    [DllImport("user32.dll")] public static extern bool SetProcessDPIAware();
    [DllImport("user32.dll")] public static extern bool SetProcessDpiAwarenessContext(IntPtr value);
    [DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr window);
    [DllImport("user32.dll")] public static extern bool SetWindowPos(IntPtr window, IntPtr after, int x, int y, int cx, int cy, uint flags);

    // Lime pixels in 32-bit BGRA rows, sampled every 3 px: the mark and the bar of a
    // painted page. (In C#: a PowerShell loop over a window's pixels takes seconds.)
    public static int CountLime(byte[] pixels, int stride, int width, int height) {
      int lime = 0;
      for (int y = 0; y < height; y += 3) {
        for (int x = 0; x < width; x += 3) {
          int at = y * stride + x * 4;
          byte blue = pixels[at], green = pixels[at + 1], red = pixels[at + 2];
          if (green >= 200 && red >= 120 && red <= 230 && blue <= 110) lime++;
        }
      }
      return lime;
    }

    internal static Win32Exception Error(string what) {
      int code = Marshal.GetLastWin32Error();
      return new Win32Exception(code, what + ": " + new Win32Exception(code).Message);
    }
  }

  // The job object the setups are started into. JOBOBJECT_EXTENDED_LIMIT_INFORMATION and
  // its parts are laid out as Windows has them in a 32-bit and a 64-bit process alike.
  public static class Job {
    [StructLayout(LayoutKind.Sequential)]
    public struct BasicLimits {
      public long PerProcessUserTimeLimit;
      public long PerJobUserTimeLimit;
      public uint LimitFlags;
      public UIntPtr MinimumWorkingSetSize;
      public UIntPtr MaximumWorkingSetSize;
      public uint ActiveProcessLimit;
      public UIntPtr Affinity;
      public uint PriorityClass;
      public uint SchedulingClass;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct IoCounters {
      public ulong ReadOperationCount, WriteOperationCount, OtherOperationCount;
      public ulong ReadTransferCount, WriteTransferCount, OtherTransferCount;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct ExtendedLimits {
      public BasicLimits Basic;
      public IoCounters Io;
      public UIntPtr ProcessMemoryLimit, JobMemoryLimit, PeakProcessMemoryUsed, PeakJobMemoryUsed;
    }

    const int ExtendedLimitInformation = 9;
    const uint KillOnJobClose = 0x2000, BreakawayOk = 0x800;

    [DllImport("kernel32.dll", SetLastError = true)]
    static extern IntPtr CreateJobObjectW(IntPtr attributes, IntPtr name);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool SetInformationJobObject(IntPtr job, int infoClass, ref ExtendedLimits info, int length);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool CloseHandle(IntPtr handle);

    // A job that ends every process in it once its last handle is closed, and lets a
    // process that asks to leave it go (a refused ask would fail that process's start).
    // The handle returned is never closed by this script: Windows closes it when the
    // script's process ends, however it ends, and so ends what is still in the job.
    // Throws a Win32Exception when the job cannot be made.
    public static IntPtr Create() {
      IntPtr job = CreateJobObjectW(IntPtr.Zero, IntPtr.Zero);
      if (job == IntPtr.Zero) throw Win32.Error("CreateJobObject");
      ExtendedLimits limits = new ExtendedLimits();
      limits.Basic.LimitFlags = KillOnJobClose | BreakawayOk;
      if (!SetInformationJobObject(job, ExtendedLimitInformation, ref limits, Marshal.SizeOf(typeof(ExtendedLimits)))) {
        Win32Exception error = Win32.Error("SetInformationJobObject");
        CloseHandle(job);
        throw error;
      }
      return job;
    }
  }

  // A setup started by this script: created suspended, put into the job, and let run
  // only by Resume, so that nothing it starts can be outside the job. Owns the process
  // handle (closed by Dispose), through which its exit code stays readable after it ends.
  public sealed class SetupProcess : IDisposable {
    [StructLayout(LayoutKind.Sequential)]
    public struct StartupInfo {
      public int cb;
      public IntPtr lpReserved, lpDesktop, lpTitle;
      public int dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
      public short wShowWindow, cbReserved2;
      public IntPtr lpReserved2, hStdInput, hStdOutput, hStdError;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct StartupInfoEx {
      public StartupInfo StartupInfo;
      public IntPtr lpAttributeList;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct ProcessInformation {
      public IntPtr hProcess, hThread;
      public int dwProcessId, dwThreadId;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct SecurityAttributes {
      public int nLength;
      public IntPtr lpSecurityDescriptor;
      public int bInheritHandle;
    }

    const uint CreateSuspended = 0x4, CreateUnicodeEnvironment = 0x400, ExtendedStartupInfoPresent = 0x80000;
    const int UseStdHandles = 0x100;
    const uint GenericRead = 0x80000000, GenericWrite = 0x40000000, ShareAll = 0x7;
    const uint CreateAlways = 2, OpenExisting = 3, AttributeNormal = 0x80;
    const uint WaitObject0 = 0, ResumeFailed = 0xFFFFFFFF;
    static readonly IntPtr HandleListAttribute = new IntPtr(0x20002);

    [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
    static extern bool CreateProcessW(string application, StringBuilder commandLine, IntPtr processAttributes,
      IntPtr threadAttributes, bool inheritHandles, uint flags, IntPtr environment, string directory,
      ref StartupInfoEx startupInfo, out ProcessInformation information);
    [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
    static extern SafeFileHandle CreateFileW(string name, uint access, uint share, ref SecurityAttributes security,
      uint disposition, uint flags, IntPtr template);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool InitializeProcThreadAttributeList(IntPtr list, int count, int flags, ref IntPtr size);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool UpdateProcThreadAttribute(IntPtr list, uint flags, IntPtr attribute, IntPtr value, IntPtr size,
      IntPtr previousValue, IntPtr returnSize);
    [DllImport("kernel32.dll")]
    static extern void DeleteProcThreadAttributeList(IntPtr list);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool AssignProcessToJobObject(IntPtr job, SafeWaitHandle process);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern uint ResumeThread(SafeWaitHandle thread);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool GetProcessTimes(SafeWaitHandle process, out long creation, out long exit, out long kernel, out long user);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern uint WaitForSingleObject(SafeWaitHandle handle, uint milliseconds);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool GetExitCodeProcess(SafeWaitHandle process, out int code);
    [DllImport("kernel32.dll", SetLastError = true)]
    static extern bool TerminateProcess(SafeWaitHandle process, int code);

    readonly SafeWaitHandle process;
    SafeWaitHandle thread;

    // The process id, and the time Windows gives as its creation (a FILETIME: 100 ns
    // since 1601, UTC), which tells it from a later process given the same id.
    public int Id { get; private set; }
    public long StartTime { get; private set; }
    // Whether it is in the job (false when there is no job, or Windows refused).
    public bool InJob { get; private set; }

    SetupProcess(ProcessInformation created) {
      process = new SafeWaitHandle(created.hProcess, true);
      thread = new SafeWaitHandle(created.hThread, true);
      Id = created.dwProcessId;
    }

    // Creates `path` suspended (its folder `directory` the current one), with exactly the
    // variables of `environment` (name -> value), NUL as its standard input and its
    // standard output and error written to the files named (made anew; readable while it
    // writes), which are the only handles it inherits; puts it into `job` unless that is
    // IntPtr.Zero. Call Resume to let it run. Throws a Win32Exception when it cannot be
    // created or its start time read (a process created then is ended first).
    public static SetupProcess Start(string path, string directory, IDictionary environment, string outputFile,
        string errorFile, IntPtr job) {
      SecurityAttributes inheritable = new SecurityAttributes();
      inheritable.nLength = Marshal.SizeOf(typeof(SecurityAttributes));
      inheritable.bInheritHandle = 1;
      using (SafeFileHandle input = Open("NUL", GenericRead, OpenExisting, ref inheritable))
      using (SafeFileHandle output = Open(outputFile, GenericWrite, CreateAlways, ref inheritable))
      using (SafeFileHandle error = Open(errorFile, GenericWrite, CreateAlways, ref inheritable)) {
        IntPtr size = IntPtr.Zero;
        InitializeProcThreadAttributeList(IntPtr.Zero, 1, 0, ref size);
        IntPtr list = Marshal.AllocHGlobal(size);
        IntPtr handles = Marshal.AllocHGlobal(3 * IntPtr.Size);
        IntPtr block = Marshal.StringToHGlobalUni(EnvironmentBlock(environment));
        bool listMade = false;
        try {
          if (!InitializeProcThreadAttributeList(list, 1, 0, ref size)) throw Win32.Error("InitializeProcThreadAttributeList");
          listMade = true;
          Marshal.WriteIntPtr(handles, 0, input.DangerousGetHandle());
          Marshal.WriteIntPtr(handles, IntPtr.Size, output.DangerousGetHandle());
          Marshal.WriteIntPtr(handles, 2 * IntPtr.Size, error.DangerousGetHandle());
          if (!UpdateProcThreadAttribute(list, 0, HandleListAttribute, handles, new IntPtr(3 * IntPtr.Size),
              IntPtr.Zero, IntPtr.Zero)) {
            throw Win32.Error("UpdateProcThreadAttribute");
          }
          StartupInfoEx info = new StartupInfoEx();
          info.StartupInfo.cb = Marshal.SizeOf(typeof(StartupInfoEx));
          info.StartupInfo.dwFlags = UseStdHandles;
          info.StartupInfo.hStdInput = input.DangerousGetHandle();
          info.StartupInfo.hStdOutput = output.DangerousGetHandle();
          info.StartupInfo.hStdError = error.DangerousGetHandle();
          info.lpAttributeList = list;
          ProcessInformation created;
          if (!CreateProcessW(path, new StringBuilder("\"" + path + "\""), IntPtr.Zero, IntPtr.Zero, true,
              CreateSuspended | CreateUnicodeEnvironment | ExtendedStartupInfoPresent, block, directory, ref info,
              out created)) {
            throw Win32.Error("CreateProcess " + path);
          }
          SetupProcess started = new SetupProcess(created);
          try {
            long creation, exit, kernel, user;
            if (!GetProcessTimes(started.process, out creation, out exit, out kernel, out user)) {
              throw Win32.Error("GetProcessTimes");
            }
            started.StartTime = creation;
            started.InJob = job != IntPtr.Zero && AssignProcessToJobObject(job, started.process);
          } catch {
            TerminateProcess(started.process, 1);
            started.Dispose();
            throw;
          }
          return started;
        } finally {
          if (listMade) DeleteProcThreadAttributeList(list);
          Marshal.FreeHGlobal(block);
          Marshal.FreeHGlobal(handles);
          Marshal.FreeHGlobal(list);
        }
      }
    }

    static SafeFileHandle Open(string name, uint access, uint disposition, ref SecurityAttributes security) {
      SafeFileHandle handle = CreateFileW(name, access, ShareAll, ref security, disposition, AttributeNormal, IntPtr.Zero);
      if (handle.IsInvalid) throw Win32.Error("CreateFile " + name);
      return handle;
    }

    // name=value strings, each ended by a NUL, sorted by name without regard to case as
    // Windows keeps them; the final NUL is the one the copy to unmanaged memory adds.
    static string EnvironmentBlock(IDictionary environment) {
      List<string> names = new List<string>();
      foreach (object name in environment.Keys) names.Add(Convert.ToString(name));
      names.Sort(StringComparer.OrdinalIgnoreCase);
      StringBuilder block = new StringBuilder();
      foreach (string name in names) block.Append(name).Append('=').Append(Convert.ToString(environment[name])).Append('\0');
      if (names.Count == 0) block.Append('\0');
      return block.ToString();
    }

    // Lets the suspended process run. Throws a Win32Exception when Windows refuses.
    public void Resume() {
      if (thread == null) return;
      if (ResumeThread(thread) == ResumeFailed) throw Win32.Error("ResumeThread");
      thread.Dispose();
      thread = null;
    }

    public bool HasExited {
      get { return WaitForSingleObject(process, 0) == WaitObject0; }
    }

    // Whether it ended within the time given.
    public bool WaitForExit(int milliseconds) {
      return WaitForSingleObject(process, (uint)milliseconds) == WaitObject0;
    }

    // Its exit code; 259 (STILL_ACTIVE) while it runs. Throws when Windows cannot say.
    public int ExitCode {
      get {
        int code;
        if (!GetExitCodeProcess(process, out code)) throw Win32.Error("GetExitCodeProcess");
        return code;
      }
    }

    // Ends it (exit code 1) unless it has ended already. Throws when it cannot be ended.
    public void Kill() {
      if (!TerminateProcess(process, 1) && !HasExited) throw Win32.Error("TerminateProcess");
    }

    public void Dispose() {
      if (thread != null) thread.Dispose();
      thread = null;
      process.Dispose();
    }
  }
}
'@

# Loads UI Automation and the C# above, makes the screen's pixels the ones UI Automation
# measures in, and makes the job the setups are started into ($Job, $JobReady). Throws
# when UI Automation or the C# cannot be loaded.
function Initialize-Desktop {
  Add-Type -AssemblyName 'UIAutomationClient', 'UIAutomationTypes', 'System.Drawing'
  if (-not ('QuorvexSmoke.SetupProcess' -as [type])) { Add-Type -TypeDefinition $NativeSource -IgnoreWarnings }
  # Physical pixels for UI Automation's rectangles and the screen copy alike. -4: per
  # monitor v2 (Windows 10 1703 and later); older systems take system awareness.
  $dpiSet = $false
  try { $dpiSet = [QuorvexSmoke.Win32]::SetProcessDpiAwarenessContext([IntPtr](-4)) } catch { $dpiSet = $false }
  if (-not $dpiSet) { [void][QuorvexSmoke.Win32]::SetProcessDPIAware() }
  try {
    $script:Job = [QuorvexSmoke.Job]::Create()
    $script:JobReady = $true
  } catch {
    Note "no job object for the setups ($($_.Exception.Message)): a stopped run leaves them running until the next run stops them"
  }
  $script:AE = [System.Windows.Automation.AutomationElement]
  $script:Scope = [System.Windows.Automation.TreeScope]
  $script:ButtonType = [System.Windows.Automation.ControlType]::Button
}

function New-Property($property, $value) {
  return [System.Windows.Automation.PropertyCondition]::new($property, $value)
}

function New-And([System.Windows.Automation.Condition[]]$conditions) {
  return [System.Windows.Automation.AndCondition]::new($conditions)
}

# The visible top-level windows of a process.
function Get-TopWindows([int]$processId) {
  try {
    return @($AE::RootElement.FindAll($Scope::Children, (New-Property $AE::ProcessIdProperty $processId)))
  } catch {
    return @()
  }
}

function Find-SetupWindow([int]$processId) {
  foreach ($window in @(Get-TopWindows $processId)) {
    try {
      if ($window.Current.Name -ceq $Page.WindowTitle) { return $window }
    } catch {
    }
  }
  return $null
}

# Elements below root with exactly this name (and control type), in document order.
# The search runs over the raw view, so that a page text is found whether the web view
# counts it as a control or as content.
function Find-Named($root, [string]$name, $controlType) {
  $condition = New-Property $AE::NameProperty $name
  if ($null -ne $controlType) {
    $condition = New-And @($condition, (New-Property $AE::ControlTypeProperty $controlType))
  }
  $request = [System.Windows.Automation.CacheRequest]::new()
  $request.TreeFilter = [System.Windows.Automation.Automation]::RawViewCondition
  $request.Add($AE::NameProperty)
  $request.Add($AE::AutomationIdProperty)
  $activation = $request.Activate()
  try {
    return @($root.FindAll($Scope::Descendants, $condition))
  } catch {
    return @()
  } finally {
    $activation.Dispose()
  }
}

# The page's texts are looked for through these two, each for one kind of element, so
# that the suite can hold every use of a $Page text to the kind its name says (a button
# text is searched for as a button, a status or heading as the page's text).
function Find-Button($root, [string]$name) { return @(Find-Named $root $name $ButtonType) }
function Find-Text($root, [string]$name) { return @(Find-Named $root $name $null) }

# Waits until UI Automation reads one of the texts in the window's page; returns the
# text read, or $null once the time is up or the setup has ended.
function Wait-PageText($window, $run, [string[]]$texts) {
  return Wait-For {
    foreach ($text in $texts) {
      if (@(Find-Text $window $text).Count -gt 0) { return $text }
    }
    return $null
  } $PageSeconds $run.Process
}

# Presses a button. The buttons pressed here go away as their effect (the failed
# screen's buttons): an element gone by then is not an error; the checks after each
# press look at the effect itself.
function Invoke-Element($element) {
  try {
    $element.GetCurrentPattern([System.Windows.Automation.InvokePattern]::Pattern).Invoke()
  } catch [System.Windows.Automation.ElementNotAvailableException] {
    Note 'the pressed element went away while it was pressed'
  }
}

# The failed screen: its heading and its Retry button (the button is in the page's
# accessibility tree only while the failed screen shows it). Returns the button.
function Find-FailedScreen($window) {
  $retry = @(Find-Button $window $Page.ButtonRetry)
  if ($retry.Count -eq 0 -or @(Find-Text $window $Page.HeadingFailed).Count -eq 0) { return $null }
  return $retry[0]
}

# Two buttons carry the close name on the failed screen, the cross in the title strip
# and the screen's own; both close the setup. The screen's own ("quit") comes last.
function Find-CloseButton($window) {
  $buttons = @(Find-Button $window $Page.ButtonQuit)
  foreach ($button in $buttons) {
    try {
      if ($button.Current.AutomationId -eq 'quit') { return $button }
    } catch {
    }
  }
  if ($buttons.Count -gt 0) { return $buttons[$buttons.Count - 1] }
  return $null
}

# Lime pixels in a bitmap, sampled every 3 px: the mark and the bar of a painted page.
function Measure-Lime($bitmap) {
  $area = [System.Drawing.Rectangle]::new(0, 0, $bitmap.Width, $bitmap.Height)
  $format = [System.Drawing.Imaging.PixelFormat]::Format32bppArgb
  $data = $bitmap.LockBits($area, [System.Drawing.Imaging.ImageLockMode]::ReadOnly, $format)
  try {
    $bytes = [byte[]]::new($data.Stride * $data.Height)
    [System.Runtime.InteropServices.Marshal]::Copy($data.Scan0, $bytes, 0, $bytes.Length)
    return [QuorvexSmoke.Win32]::CountLime($bytes, $data.Stride, $bitmap.Width, $bitmap.Height)
  } finally {
    $bitmap.UnlockBits($data)
  }
}

# The window's area of the screen now: the bitmap (the caller disposes of it) and its
# lime count; $null when the window has no area on the screen (gone, say).
function Get-WindowShot($window) {
  try {
    $rect = $window.Current.BoundingRectangle
  } catch {
    return $null
  }
  if ($rect.IsEmpty -or [double]::IsInfinity($rect.Width) -or $rect.Width -lt 1 -or $rect.Height -lt 1) {
    return $null
  }
  $width = [int][Math]::Round($rect.Width)
  $height = [int][Math]::Round($rect.Height)
  $bitmap = [System.Drawing.Bitmap]::new($width, $height, [System.Drawing.Imaging.PixelFormat]::Format32bppArgb)
  try {
    $graphics = [System.Drawing.Graphics]::FromImage($bitmap)
    try {
      $graphics.CopyFromScreen([int][Math]::Round($rect.X), [int][Math]::Round($rect.Y), 0, 0, $bitmap.Size)
    } finally {
      $graphics.Dispose()
    }
    $lime = Measure-Lime $bitmap
  } catch {
    $bitmap.Dispose()
    throw
  }
  return [pscustomobject]@{ Bitmap = $bitmap; Lime = $lime; Width = $width; Height = $height }
}

# Checks that the window's screenshot shows the painted page: copied from the screen
# again every 250 ms until the lime mark is there, the time is up or the setup has
# ended. The window is made topmost meanwhile (a script may not take the foreground for
# another program's window) and put back after. The last copy goes to $path if given.
function Test-Painted([string]$label, $window, $run, [string]$path) {
  try {
    $handle = [IntPtr]($window.Current.NativeWindowHandle)
  } catch {
    Check $false "${label}: the window is still there for its screenshot ($($_.Exception.Message))"
    return
  }
  # SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE; -1 topmost, -2 not topmost.
  [void][QuorvexSmoke.Win32]::SetWindowPos($handle, [IntPtr](-1), 0, 0, 0, 0, 0x13)
  $shot = $null
  $clock = [System.Diagnostics.Stopwatch]::StartNew()
  try {
    [void][QuorvexSmoke.Win32]::SetForegroundWindow($handle)
    while ($true) {
      $next = Get-WindowShot $window
      if ($null -ne $next) {
        if ($null -ne $shot) { $shot.Bitmap.Dispose() }
        $shot = $next
        if ($shot.Lime -ge $MinLime) { break }
      }
      if ($run.Process.HasExited -or $clock.Elapsed.TotalSeconds -ge $PaintSeconds) { break }
      Start-Sleep -Milliseconds 250
    }
  } finally {
    [void][QuorvexSmoke.Win32]::SetWindowPos($handle, [IntPtr](-2), 0, 0, 0, 0, 0x13)
  }
  if ($null -eq $shot) {
    Check $false "${label}: the window has an area on the screen for its screenshot"
    return
  }
  try {
    if ($path) {
      $shot.Bitmap.Save($path, [System.Drawing.Imaging.ImageFormat]::Png)
      Note "screenshot ($($shot.Width) x $($shot.Height) px): $path"
    }
    $after = [int]$clock.Elapsed.TotalMilliseconds
    Check ($shot.Lime -ge $MinLime) "${label}: the window's screenshot shows the painted page (lime mark: $($shot.Lime) sampled pixels, after $after ms)"
  } finally {
    $shot.Bitmap.Dispose()
  }
}

# ---- processes ------------------------------------------------------------------------

# The setup's work folder: the temporary folder and "quorvex-setup-" with its process id.
function Get-WorkDir([int]$processId) {
  return Join-Path ([IO.Path]::GetTempPath()) "quorvex-setup-$processId"
}

# Starts a setup (not through the shell) with the variables given and none other of the
# ones this script uses. It is created suspended and put into the job, named in the
# journal by its id and start time, and only then let run: nothing it starts can be
# outside the job, and a script stopped at any point leaves it to the job or to the next
# run's repair. Its standard output and error go, as they come, to <label>.stdout.txt and
# <label>.stderr.txt in the output folder (no buffer between: a FAIL line reads all of
# it so far). A stand-in installer it starts notes each start in the run's Log and waits
# until its Release file exists (the demo installer ignores both).
function Start-Setup([string]$label, [string]$path, [hashtable]$variables) {
  $release = Join-Path $Scratch "$label.release"
  $log = Join-Path $Scratch "$label.installer.log"
  $variables['QUORVEX_FIXTURE_WAIT_FILE'] = $release
  $variables['QUORVEX_FIXTURE_LOG'] = $log
  $environment = @{}
  foreach ($entry in [Environment]::GetEnvironmentVariables().GetEnumerator()) {
    $environment[[string]$entry.Key] = [string]$entry.Value
  }
  foreach ($name in $SetupVariables) { $environment.Remove($name) }
  foreach ($name in $variables.Keys) { $environment[$name] = [string]$variables[$name] }
  $errorFile = Join-Path $OutputDir "$label.stderr.txt"
  $process = [QuorvexSmoke.SetupProcess]::Start($path, (Split-Path -Parent $path), $environment,
    (Join-Path $OutputDir "$label.stdout.txt"), $errorFile, $Job)
  $run = [pscustomobject]@{
    Label = $label; Process = $process; Id = $process.Id; Start = $process.StartTime
    WorkDir = (Get-WorkDir $process.Id); Release = $release; Log = $log; ErrorFile = $errorFile
  }
  $script:CurrentRun = $run
  try {
    Add-JournalLine @('setup', $process.Id, $process.StartTime, $run.WorkDir)
    $process.Resume()
  } catch {
    # Not in the journal, or not running: it must not stay behind, suspended.
    try { $process.Kill() } catch { }
    throw
  }
  if ($JobReady -and -not $process.InJob) { Note "the setup (pid $($process.Id)) could not join the job: a stopped run leaves it to the next run" }
  return $run
}

# The log the setup of this run writes to the temporary folder: the newest file named
# Quorvex-setup-YYYYMMDD-HHMMSS-<its pid>.log written since it started (a log of an
# earlier process with the same id is older); $null when there is none (yet).
function Find-SetupLog($run) {
  $since = [DateTime]::FromFileTimeUtc($run.Start).AddSeconds(-2)
  $pattern = '^Quorvex-setup-\d{8}-\d{6}-' + $run.Id + '\.log$'
  $newest = $null
  foreach ($folder in $SetupLogFolders) {
    try {
      $files = [IO.DirectoryInfo]::new($folder).GetFiles('Quorvex-setup-*.log')
    } catch {
      continue
    }
    foreach ($file in $files) {
      if ($file.Name -match $pattern -and $file.LastWriteTimeUtc -ge $since -and
          ($null -eq $newest -or $file.LastWriteTimeUtc -gt $newest.LastWriteTimeUtc)) {
        $newest = $file
      }
    }
  }
  return $newest
}

# Copies what the run left for a reader into the output folder: the setup's log and the
# stand-in installer's log (its standard output and error are written there already).
function Save-RunFiles($run) {
  $setupLog = Find-SetupLog $run
  if ($null -eq $setupLog) {
    Note "no log of the setup (pid $($run.Id)) in $($SetupLogFolders -join ' or ')"
  } else {
    try {
      [IO.File]::Copy($setupLog.FullName, (Join-Path $OutputDir $setupLog.Name), $true)
      Note "the setup's log: $(Join-Path $OutputDir $setupLog.Name)"
    } catch {
      Note "could not copy the setup's log $($setupLog.FullName): $($_.Exception.Message)"
    }
  }
  if (Test-Path -LiteralPath $run.Log) {
    try { [IO.File]::Copy($run.Log, (Join-Path $OutputDir "$($run.Label).installer.log"), $true) } catch { }
  }
}

# What the setup wrote to its standard error so far, on one line.
function Get-SetupErrors($run) {
  try {
    $stream = [System.IO.FileStream]::new($run.ErrorFile, [System.IO.FileMode]::Open,
      [System.IO.FileAccess]::Read, [System.IO.FileShare]::ReadWrite)
    try {
      $text = [System.IO.StreamReader]::new($stream, [System.Text.UTF8Encoding]::new($false)).ReadToEnd()
    } finally {
      $stream.Dispose()
    }
  } catch {
    return "pid $($run.Id): unreadable ($($_.Exception.Message))"
  }
  $lines = @($text -split "`r?`n" | Where-Object { $_ })
  if ($lines.Count -eq 0) { return "pid $($run.Id): nothing" }
  return "pid $($run.Id): " + ($lines -join ' / ')
}

# Matches the work folder's name as a whole path component, whichever form (short or
# long) the rest of the path takes.
function Get-WorkDirPattern([string]$workDir, [string]$after) {
  return '[\\/]' + [regex]::Escape((Split-Path -Leaf $workDir)) + $after
}

# The web view's processes for this work folder: its data folder (<work>\webview) is
# in every one's --user-data-dir argument.
function Get-Browsers([string]$workDir) {
  $pattern = Get-WorkDirPattern $workDir '(?:[\\/"\s]|$)'
  return @(Get-CimInstance -ClassName Win32_Process -Filter "Name = 'msedgewebview2.exe'" |
      Where-Object { $null -ne $_.CommandLine -and $_.CommandLine -match $pattern })
}

# Programs running from the work folder: the setup's installer.
function Get-WorkDirPrograms([string]$workDir) {
  $pattern = Get-WorkDirPattern $workDir '[\\/]'
  return @(Get-CimInstance -ClassName Win32_Process |
      Where-Object { $null -ne $_.ExecutablePath -and $_.ExecutablePath -match $pattern })
}

function Describe-Processes($processes) {
  return (@($processes | ForEach-Object { "pid $($_.ProcessId) $($_.ExecutablePath)" }) -join ', ')
}

# What every run must leave once the setup has ended. A browser process in its last
# moments may still be listed when the setup ends; one still there 2 s later is held.
function Test-AfterExit([string]$label, [string]$workDir) {
  $gone = Wait-For { @(Get-Browsers $workDir).Count -eq 0 } 2 $null
  $still = ''
  if (-not $gone) { $still = ' (still running: ' + (Describe-Processes (Get-Browsers $workDir)) + ')' }
  Check $gone "${label}: no msedgewebview2.exe runs with the work folder after the setup ended$still"
  Check (-not (Test-Path -LiteralPath $workDir)) "${label}: the work folder $workDir is gone"
}

# Stops what a setup left running from its work folder or with it as its browser data,
# and removes the folder if it is still there.
function Stop-WorkDirLeftovers([string]$workDir) {
  $gone = Wait-For { (@(Get-Browsers $workDir).Count + @(Get-WorkDirPrograms $workDir).Count) -eq 0 } 5 $null
  if (-not $gone) {
    foreach ($left in @(Get-Browsers $workDir) + @(Get-WorkDirPrograms $workDir)) {
      Note "stopping pid $($left.ProcessId) ($($left.Name)), left running by the setup"
      Stop-Process -Id $left.ProcessId -Force -ErrorAction SilentlyContinue
    }
  }
  if (Test-Path -LiteralPath $workDir) {
    if (-not (Wait-For { Remove-Quietly $workDir } 10 $null)) { Note "could not remove $workDir" }
  }
}

# Lets the run's held stand-in installer go on.
function Send-Release($run) {
  if (-not (Test-Path -LiteralPath $run.Release)) { $null = New-Item -ItemType File -Path $run.Release }
}

# After a run, whatever happened: lets a held stand-in installer end by itself, stops the
# setup if it still runs, then what it left; keeps its files and closes its handle.
function Stop-Leftovers($run) {
  Send-Release $run
  if (-not $run.Process.HasExited) {
    Note "the setup (pid $($run.Id)) still runs: stopping it"
    try { $run.Process.Kill() } catch { }
    $null = $run.Process.WaitForExit(10000)
  }
  Stop-WorkDirLeftovers $run.WorkDir
  Save-RunFiles $run
  $run.Process.Dispose()
}

# ---- the machine's own state ----------------------------------------------------------

function Get-RegistryString([string]$key, [string]$name) {
  try {
    $item = Get-ItemProperty -LiteralPath $key -Name $name
    return [string]$item.$name
  } catch {
    return $null
  }
}

# The runtime's client library, found as the setup finds it: the first registration
# (machine-wide 32-bit view, machine-wide, per user) with a version other than 0.0.0.0
# whose version folder holds EBWebView\x64\EmbeddedBrowserWebView.dll.
function Find-RuntimeClient {
  $roots = @(
    'HKLM:\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate',
    'HKLM:\SOFTWARE\Microsoft\EdgeUpdate',
    'HKCU:\Software\Microsoft\EdgeUpdate'
  )
  foreach ($root in $roots) {
    $version = Get-RegistryString "$root\Clients\$RuntimeId" 'pv'
    if (-not $version -or $version -eq '0.0.0.0') { continue }
    $folder = Get-RegistryString "$root\ClientState\$RuntimeId" 'EBWebView'
    if (-not $folder) { continue }
    $dll = $folder.TrimEnd('\') + '\EBWebView\x64\EmbeddedBrowserWebView.dll'
    if (Test-Path -LiteralPath $dll -PathType Leaf) { return $dll }
  }
  return $null
}

function Test-Elevated {
  $identity = [Security.Principal.WindowsIdentity]::GetCurrent()
  $principal = [Security.Principal.WindowsPrincipal]::new($identity)
  return $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
}

# One line of the journal, tab-separated, written through to the file before the change
# it announces is made (for a setup: after its creation, before it runs).
function Add-JournalLine([string[]]$fields) {
  [IO.File]::AppendAllText($Journal, (($fields -join "`t") + "`r`n"), [Text.UTF8Encoding]::new($false))
}

# What the journal says. Lines cut short by a stopped write count as not written.
function Read-Journal {
  $state = [pscustomobject]@{
    RunId = 0; RunStart = [long]0; Scratch = @(); Keys = @(); Saved = $false; Setups = @()
    Cleared = $false; KeysBack = $false
  }
  foreach ($line in [IO.File]::ReadAllLines($Journal)) {
    $fields = $line.Split("`t")
    switch ($fields[0]) {
      'run' {
        if ($fields.Count -ge 3 -and $fields[1] -match '^\d+$' -and $fields[2] -match '^\d+$') {
          $state.RunId = [int]$fields[1]; $state.RunStart = [long]$fields[2]
        }
      }
      'scratch' { if ($fields.Count -ge 2) { $state.Scratch += $fields[1] } }
      'key' { if ($fields.Count -ge 3) { $state.Keys += [pscustomobject]@{ Key = $fields[1]; File = $fields[2] } } }
      'saved' { $state.Saved = $true }
      'setup' {
        # A work folder named after another id is a line cut short.
        if ($fields.Count -ge 4 -and $fields[1] -match '^\d+$' -and $fields[2] -match '^\d+$' -and
            $fields[3] -match ('[\\/]quorvex-setup-' + $fields[1] + '$')) {
          $state.Setups += [pscustomobject]@{ Id = [int]$fields[1]; Start = [long]$fields[2]; WorkDir = $fields[3] }
        }
      }
      'cleared' { $state.Cleared = $true }
      'keys-back' { $state.KeysBack = $true }
    }
  }
  return $state
}

# Whether the process with this id is the one that started at this time (a FILETIME, as
# the journal records it): 'same', 'gone' (no process has the id), 'other' (another
# process has it now: ids are reused) or 'unknown' (its start time cannot be read, as
# for another user's process). Only 'same' is the journal's process. With $names, a
# process of another program is 'other' at once: its name needs no right to be read,
# while a standard user may not read a service's start time.
function Get-ProcessMatch([int]$processId, [long]$start, [string[]]$names = @()) {
  $process = Get-Process -Id $processId -ErrorAction SilentlyContinue
  if ($null -eq $process) { return 'gone' }
  if ($names.Count -gt 0 -and $names -notcontains $process.ProcessName) { return 'other' }
  try {
    if ($process.StartTime.ToFileTimeUtc() -eq $start) { return 'same' }
    return 'other'
  } catch {
    return 'unknown'
  }
}

# Removes what a run installed (only while the machine's own install is aside).
function Clear-Install {
  foreach ($key in $InstallKeys) {
    if (Test-Path -LiteralPath "HKCU:\$key") { Remove-Item -LiteralPath "HKCU:\$key" -Recurse -Force }
  }
  if (Test-Path -LiteralPath $AppDir) {
    # The installed stand-in ends as soon as it has noted its start.
    if (-not (Wait-For { Remove-Quietly $AppDir } 10 $null)) { throw "could not remove $AppDir" }
  }
}

# Moves an existing Quorvex install aside (a rename within %LOCALAPPDATA%, which fails
# while Quorvex runs) and exports its keys, so that every run starts from no install.
# Every step is in the journal before it is taken.
function Save-Install {
  # The folder is made without -Force: it is this run's lock on the journal. Only once
  # it is made is the journal this run's to put back (another run may have made it
  # since this one looked).
  $null = New-Item -ItemType Directory -Path $StateDir
  $script:OwnJournal = $true
  Add-JournalLine @("# windows-smoke.ps1 moved this machine's Quorvex install here for its runs. Its next run puts it back; by hand: remove $AppDir if it is there, move the Quorvex folder here back to $AppDir, import each .reg file here (reg import <file>), then delete this folder.")
  Add-JournalLine @('run', $PID, $ThisRunStart)
  Add-JournalLine @('scratch', $Scratch)
  # Only a stopped run of the same process id can have left one.
  if (Test-Path -LiteralPath $Scratch) { Remove-Item -LiteralPath $Scratch -Recurse -Force }
  $null = New-Item -ItemType Directory -Path $Scratch
  $index = 0
  foreach ($key in $InstallKeys) {
    if (-not (Test-Path -LiteralPath "HKCU:\$key")) { continue }
    $file = Join-Path $StateDir "key$index.reg"
    $index++
    $result = Invoke-Native 'reg.exe' @('export', "HKCU\$key", $file, '/y')
    if ($result.Code -ne 0) { throw "reg export HKCU\$key failed: $($result.Output)" }
    Add-JournalLine @('key', $key, $file)
  }
  if (Test-Path -LiteralPath $AppDir) {
    Add-JournalLine @('folder', $AppDir, $SavedAppDir)
    Move-Item -LiteralPath $AppDir -Destination $SavedAppDir
    Note "moved the Quorvex install found in $AppDir aside until the end"
  }
  # From here on, whatever is at the install's place is the runs'.
  Add-JournalLine @('saved')
  foreach ($key in $InstallKeys) {
    if (Test-Path -LiteralPath "HKCU:\$key") { Remove-Item -LiteralPath "HKCU:\$key" -Recurse -Force }
  }
}

# Puts back what the journal says a run changed: stops the setups it started that still
# run, removes what the runs installed, moves the machine's own install back, imports
# its keys, removes the run's scratch folder, then the journal's folder. Each step that
# must not run twice is noted in the journal once done, so a stop during this goes on
# from there next time. Throws, keeping the journal, where it cannot go on.
function Restore-Machine {
  if (-not (Test-Path -LiteralPath $Journal)) {
    if (Test-Path -LiteralPath $SavedAppDir) {
      throw "$SavedAppDir holds a Quorvex install, but no journal says how it got there: move it back to $AppDir, import any .reg file beside it (reg import <file>), then delete $StateDir"
    }
    if (Test-Path -LiteralPath $StateDir) { Remove-Item -LiteralPath $StateDir -Recurse -Force }
    return
  }
  $state = Read-Journal
  foreach ($setup in $state.Setups) {
    $match = Get-ProcessMatch $setup.Id $setup.Start
    if ($match -eq 'other' -or $match -eq 'unknown') {
      # Its id (and so the work folder's name) may be a live setup's now.
      Note "pid $($setup.Id) of the run is another process now: it and $($setup.WorkDir) are left alone"
      continue
    }
    if ($match -eq 'same') {
      Note "stopping the setup pid $($setup.Id), still running from the run"
      Stop-Process -Id $setup.Id -Force -ErrorAction SilentlyContinue
    }
    Stop-WorkDirLeftovers $setup.WorkDir
  }
  if ($state.Saved -and -not $state.Cleared) {
    Clear-Install
    Add-JournalLine @('cleared')
  }
  if (Test-Path -LiteralPath $SavedAppDir) {
    if (Test-Path -LiteralPath $AppDir) {
      throw "both $AppDir and the saved install $SavedAppDir exist: keep the one you want at $AppDir, then delete $StateDir"
    }
    Move-Item -LiteralPath $SavedAppDir -Destination $AppDir
  }
  if (-not $state.KeysBack) {
    foreach ($key in $state.Keys) {
      $result = Invoke-Native 'reg.exe' @('import', $key.File)
      if ($result.Code -ne 0) { throw "reg import $($key.File) (HKCU\$($key.Key)) failed: $($result.Output)" }
    }
    Add-JournalLine @('keys-back')
  }
  foreach ($folder in $state.Scratch) {
    if (Test-Path -LiteralPath $folder) { $null = Wait-For { Remove-Quietly $folder } 10 $null }
  }
  Remove-Item -LiteralPath $Journal
  Remove-Item -LiteralPath $StateDir -Recurse -Force
}

# ---- the runs -------------------------------------------------------------------------

# Waits for the setup's window; $null (and a failed check) when none appeared.
function Wait-SetupWindow([string]$label, $run) {
  $window = Wait-For { Find-SetupWindow $run.Id } $WindowSeconds $run.Process
  Check ($null -ne $window) "${label}: the setup window appears (pid $($run.Id))"
  return $window
}

# Checks that UI Automation reads the installing status in the page.
function Test-Installing([string]$label, $window, $run) {
  $read = Wait-PageText $window $run @($Page.StatusInstalling)
  Check ($null -ne $read) "${label}: UI Automation reads the status '$($Page.StatusInstalling)', which the page's script writes from the program's answer to setup_state"
}

# Waits for the setup's end; checks that it came in time, with the exit code expected.
# Returns whether it ended.
function Wait-SetupEnd([string]$label, $run, [int]$seconds, [string]$how, [int]$code) {
  $ended = $run.Process.WaitForExit($seconds * 1000)
  Check $ended "${label}: $how ends the setup within $seconds s"
  if ($ended) { Check ($run.Process.ExitCode -eq $code) "${label}: exit code $code (got $($run.Process.ExitCode))" }
  return $ended
}

function Invoke-PageRun {
  $run = Start-Setup 'page' $FixtureSetup @{ QUORVEX_FIXTURE_INSTALL = '1' }
  try {
    $window = Wait-SetupWindow 'page' $run
    if ($null -ne $window) {
      Test-Installing 'page round trip' $window $run
      $browsers = @(Get-Browsers $run.WorkDir)
      Check ($browsers.Count -gt 0) "page: the web view's browser runs with the work folder as its data: $(Describe-Processes $browsers)"
      Test-Painted 'page' $window $run $Screenshot
    }
    Send-Release $run
    if (Wait-SetupEnd 'page' $run $RunSeconds 'the released run' 0) {
      $lines = @(Get-Lines $run.Log)
      Check ($lines.Count -eq 1 -and $lines[0].Split("`t")[0].EndsWith(' /S')) 'page: the stand-in installer ran once, silently (/S)'
      Check (@(Get-Lines (Join-Path $AppDir 'quorvex-desktop.ran')).Count -gt 0) 'page: the setup started the installed stand-in application'
      Test-AfterExit 'page' $run.WorkDir
    }
  } finally {
    Stop-Leftovers $run
  }
}

function Invoke-FailureRun {
  $run = Start-Setup 'failure' $FixtureSetup @{ QUORVEX_FIXTURE_EXIT = '2' }
  try {
    $window = Wait-SetupWindow 'failure' $run
    if ($null -ne $window) {
      # Each run's installer is held until the release file exists, so that every
      # screen is seen for what it is: installing, then failed.
      Test-Installing 'failure, first run' $window $run
      Send-Release $run
      $retry = Wait-For { Find-FailedScreen $window } $PageSeconds $run.Process
      Check ($null -ne $retry) "failure: the failed screen shows its heading '$($Page.HeadingFailed)' and its Retry button"
      if ($null -ne $retry) {
        Test-Painted 'failure' $window $run (Join-Path $OutputDir 'windows-smoke-failure.png')
        Remove-Item -LiteralPath $run.Release
        Invoke-Element $retry
        $again = Wait-For {
          @(Get-Lines $run.Log).Count -ge 2 -and
          @(Find-Button $window $Page.ButtonRetry).Count -eq 0 -and
          @(Find-Text $window $Page.StatusInstalling).Count -gt 0
        } $PageSeconds $run.Process
        Check $again 'failure: Retry, pressed through UI Automation, starts a second run (the installer runs again, the page shows installing)'
        Send-Release $run
        $retry = Wait-For { Find-FailedScreen $window } $PageSeconds $run.Process
        Check ($null -ne $retry) 'failure: the second run fails too and the failed screen is back'
        $close = Find-CloseButton $window
        Check ($null -ne $close) "failure: the failed screen's Close button is found"
        if ($null -ne $close) { Invoke-Element $close }
      }
    }
    if (Wait-SetupEnd 'failure' $run $WindowSeconds 'Close, pressed through UI Automation,' 0) {
      Check (@(Get-Lines $run.Log).Count -eq 2) 'failure: the installer ran twice, once per run'
      Test-AfterExit 'failure' $run.WorkDir
    }
  } finally {
    Stop-Leftovers $run
  }
}

# The fixture setup told that no web view runtime is installed: it runs the installer
# as its own wizard (without /S), as on a machine without a runtime, and the runtime
# installed here stays untouched. The stand-in is held while the setup is looked at.
function Invoke-FallbackRun {
  $run = Start-Setup 'fallback' $FixtureSetup @{
    QUORVEX_TEST_NO_WEB_RUNTIME = '1'
    QUORVEX_FIXTURE_EXIT        = [string]$WizardExit
  }
  try {
    $started = Wait-For { @(Get-Lines $run.Log).Count -gt 0 } $WindowSeconds $run.Process
    Check $started 'fallback: the setup starts the installer at once'
    if ($started) {
      $program = @(Get-Lines $run.Log)[0].Split("`t")[0]
      Check ($program.EndsWith('Quorvex-installer.exe')) "fallback: the installer runs as its own wizard, without /S ($program)"
      Check (@(Get-TopWindows $run.Id).Count -eq 0) 'fallback: the setup shows no window of its own meanwhile'
      $browsers = @(Get-Browsers $run.WorkDir)
      Check ($browsers.Count -eq 0) "fallback: no web view browser runs for it $(Describe-Processes $browsers)"
    }
    Send-Release $run
    if (Wait-SetupEnd 'fallback' $run $RunSeconds 'the released wizard' $WizardExit) {
      Check (@(Get-Lines $run.Log).Count -eq 1) 'fallback: the installer ran once'
      Test-AfterExit 'fallback' $run.WorkDir
    }
  } finally {
    Stop-Leftovers $run
  }
}

# The shipped setup with the demo payload, told what the fallback run's setup was told:
# a shipped setup is told nothing, so its window comes all the same. Its installer
# cannot be held, so the page is read in whichever phase it is met (installing, or
# launching, which it shows for 1.2 s before the window closes).
function Invoke-DemoRun {
  $run = Start-Setup 'demo' $Setup @{ QUORVEX_TEST_NO_WEB_RUNTIME = '1' }
  try {
    $window = Wait-SetupWindow 'demo (told that no runtime is installed, which it ignores)' $run
    if ($null -ne $window) {
      $read = Wait-PageText $window $run @($Page.StatusInstalling, $Page.StatusLaunching)
      if ($null -ne $read) {
        Check $true "demo: UI Automation reads a status that the page's script writes from the program's answers ('$read')"
        Test-Painted 'demo' $window $run (Join-Path $OutputDir 'windows-smoke-demo.png')
      } elseif ($run.Process.HasExited) {
        # The install does not wait for the page: a quick demo installer can be done, and
        # the window gone, before a cold web view runtime has shown the page. The page
        # run, whose installer is held, proves the page.
        Note 'demo: the install was done before the page showed; the page run proves the page'
      } else {
        Check $false "demo: UI Automation reads a status that the page's script writes from the program's answers"
      }
    }
    if (Wait-SetupEnd 'demo' $run $RunSeconds 'the run by itself' 0) {
      # A page given up would have said so: the setup still installs without it.
      $said = Get-SetupErrors $run
      Check (-not ($said -match 'page lost|window unavailable')) "demo: the setup kept its page ($said)"
      Check (Test-Path -LiteralPath (Join-Path $AppDir 'quorvex-desktop.exe')) "demo: the application is installed in $AppDir"
      Check (@(Get-Lines (Join-Path $AppDir 'quorvex-desktop.ran')).Count -gt 0) 'demo: the installed application was started'
      Test-AfterExit 'demo' $run.WorkDir
    }
  } finally {
    Stop-Leftovers $run
  }
}

# ---- main -----------------------------------------------------------------------------

$elevated = Test-Elevated
Say "windows-smoke: $([Environment]::OSVersion.VersionString), PowerShell $($PSVersionTable.PSVersion), elevated: $elevated, output: $OutputDir"
if ($elevated) { Note 'elevated: the setups run elevated too, which proves less than a standard user''s run' }

# What an earlier run that was stopped left changed is put back first, whatever the
# preconditions below say: they may never pass on this machine, and the user's install
# must not stay aside until they do. Nothing here needs more than PowerShell itself.
$repaired = $true
if (Test-Path -LiteralPath $StateDir) {
  $repaired = Invoke-Step 'putting back what an earlier run left' {
    $other = $null
    if (Test-Path -LiteralPath $Journal) { $other = Read-Journal }
    $owner = 'gone'
    # (A journal cut short before its 'run' line names no run: id 0 is the idle process.)
    if ($null -ne $other -and $other.RunId -gt 0) { $owner = Get-ProcessMatch $other.RunId $other.RunStart @('powershell', 'pwsh') }
    if ($owner -eq 'same' -or $owner -eq 'unknown') {
      Check $false "no other run of this script is going on (pid $($other.RunId) may be one: its journal is $Journal)"
    } else {
      Note "an earlier run was stopped before its end; its journal: $Journal"
      Restore-Machine
      Check (-not (Test-Path -LiteralPath $StateDir)) "what the earlier run changed is back ($AppDir and its keys as before it)"
    }
  }
}

$RuntimeClient = Find-RuntimeClient
$ready = Invoke-Step 'preconditions' {
  Check ([Environment]::Is64BitProcess) 'the 64-bit PowerShell runs this script (the setup and the runtime are x64)'
  Check ($null -ne $RuntimeClient) "a WebView2 runtime is registered and its client library exists: $RuntimeClient"
  Check (Test-Path -LiteralPath $Setup -PathType Leaf) "the setup is at $Setup"
  Check (Test-Path -LiteralPath $FixtureSetup -PathType Leaf) "the fixture setup is at $FixtureSetup"
  Check ($null -ne $Summary) "the output folder can be written: $OutputDir"
  $folder = Split-Path -Parent $Screenshot
  Check (Test-Path -LiteralPath $folder -PathType Container) "the screenshot's folder exists: $folder"
  Initialize-Desktop
}
$ready = $ready -and $repaired
try {
  if ($ready) {
    $Proved.Add('runtime registered')
    $ready = Invoke-Step 'keeping the Quorvex install of this machine aside' { Save-Install }
  }
  if ($ready) {
    if (Invoke-Step 'page run' { Clear-Install; Invoke-PageRun }) { $Proved.Add('page round trip and paint') }
    if (Invoke-Step 'failure run' { Clear-Install; Invoke-FailureRun }) { $Proved.Add('retry, close') }
    if (Invoke-Step 'fallback run' { Clear-Install; Invoke-FallbackRun }) { $Proved.Add('wizard fallback of the test build') }
    if (Invoke-Step 'demo run' { Clear-Install; Invoke-DemoRun }) { $Proved.Add('demo install and start, page painted, test variable ignored') }
    $Proved.Add('clean exits (exit codes, no msedgewebview2.exe left, work folders gone)')
  }
} finally {
  if ($OwnJournal) {
    $null = Invoke-Step 'putting the machine back' {
      Restore-Machine
      Check (-not (Test-Path -LiteralPath $StateDir)) 'the machine has its own Quorvex install state back (folder and keys as before the runs)'
    }
  }
}

if ($Failed.Count -eq 0) {
  Say ('windows-smoke: PASSED: ' + ($Proved -join ', ') + ", screenshot $Screenshot, output $OutputDir")
  exit 0
}
Say ('windows-smoke: FAILED: {0} check(s): {1}; output {2}' -f $Failed.Count, ($Failed -join '; '), $OutputDir)
exit 1
