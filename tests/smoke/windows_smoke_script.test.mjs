// scripts/windows-smoke.ps1 runs only on a real Windows machine; here it is checked
// without running (check_ps_script.mjs). Each mutation below is a copy of the script
// with one fault of a kind the check exists for, and must be caught, so that the checks
// stay able to fail.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { checkScript } from "./check_ps_script.mjs";
import { textSources } from "./page_texts.mjs";

const repo = (path) => fileURLToPath(new URL(`../../${path}`, import.meta.url));
const script = readFileSync(process.env.QUORVEX_SMOKE_SCRIPT ?? repo("scripts/windows-smoke.ps1"));
const sources = {
  page: readFileSync(process.env.QUORVEX_SETUP_PAGE ?? repo("ui/setup.html"), "utf8"),
  windowShell: readFileSync(process.env.QUORVEX_WINDOW_SHELL_SOURCE ?? repo("src/shell/window_shell.cc"), "utf8"),
};

test("the smoke script passes every check", async () => {
  assert.deepEqual(await checkScript(script, sources), []);
});

// The drill that shows on a real Windows runner what the script's journal repair must do
// (.github/workflows/windows.yml) is Windows PowerShell 5.1 too, and looks for no page text.
test("the repair drill passes every check", async () => {
  assert.deepEqual(await checkScript(readFileSync(repo("tests/smoke/windows_repair_drill.ps1")), null), []);
});

test("the texts of the window are read from their sources", () => {
  const found = textSources(sources.page, sources.windowShell);
  assert.deepEqual(found.problems, []);
  assert.equal(found.title, "Установка Quorvex");
  assert.equal(found.buttons.get("retry"), "Попробовать ещё раз");
  assert.equal(found.buttons.get("quit"), "Закрыть");
  assert.equal(found.buttons.get("close"), "Закрыть"); // its aria-label: the button shows an icon
  assert.equal(found.statusByPhase.get("installing"), "Ставим приложение. Это займёт несколько секунд.");
  assert.ok(found.headings.has("Не получилось установить"));
  assert.equal(found.initial.get(found.statusId), "Готовим файлы…");
});

const body = script.subarray(3).toString("utf8");

// The C# that the script gives Add-Type, which Windows PowerShell 5.1 compiles with the
// .NET Framework's C# 5 compiler: here Mono's (mono-mcs), held to C# 5 and to no warning.
test("the script's C# builds as C# 5", () => {
  const source = body.match(/\n\$NativeSource = @'\r?\n([\s\S]*?)\r?\n'@/)?.[1];
  assert.ok(source, "no $NativeSource = @'...'@ in the script");
  const folder = mkdtempSync(join(tmpdir(), "quorvex-smoke-cs-"));
  try {
    writeFileSync(join(folder, "native.cs"), source);
    execFileSync("mcs", ["-langversion:5", "-target:library", "-warnaserror+", `-out:${join(folder, "native.dll")}`,
      join(folder, "native.cs")], { stdio: "pipe" });
  } catch (error) {
    assert.fail(`mcs: ${error.stdout ?? ""}${error.stderr ?? error.message}`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
const asBytes = (text) => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text, "utf8")]);
const replaced = (from, to) => {
  assert.ok(body.includes(from), `the script no longer contains ${from}`);
  return asBytes(body.replace(from, to));
};
const pageEntry = (key) => {
  const match = body.match(new RegExp(`\\n  ${key} += '[^']*'`));
  assert.ok(match, `the script's $Page table has no ${key}`);
  return match[0];
};
// The $Page entry `key` given the text of entry `from`.
const swapped = (key, from) =>
  replaced(pageEntry(key), pageEntry(key).replace(/'[^']*'/, pageEntry(from).match(/'[^']*'/)[0]));

// [what, mutated script bytes, a problem that must be reported]
const mutations = [
  // Encoding, syntax, texts in the right places.
  ["no byte-order mark", Buffer.from(body, "utf8"), "byte-order mark"],
  ["one CRLF among LF", asBytes(body.replace("\n", "\r\n")), "mixed line ends"],
  ["an unclosed block", replaced("function Note([string]$what) {", "function Note([string]$what) {{"),
    "does not parse"],
  ["Russian in a comment", asBytes(`# Установка\n${body}`), "outside the page-text literals"],
  ["a Russian text expanded", replaced("'Закрыть'", '"Закрыть $x"'), "expanding string"],
  ["a Russian text outside $Page",
    replaced("Note 'the pressed element", "Note 'Закрыть: the pressed element"),
    "outside the $Page table"],
  ["a page text drifts", replaced("займёт", "займет"), "which is not the status line"],
  // Newer than 5.1.
  ["a PowerShell 7 chain", asBytes(`${body}\nGet-Item a && Get-Item b\n`), "needs PowerShell 7"],
  ["a PowerShell 7 operator", replaced("$dpiSet = $false\n", "$dpiSet = $null ?? $false\n"), "does not parse"],
  ["a parameter from PowerShell 6", replaced("Join-Path $PSScriptRoot 'quorvex-setup.exe'",
    "Join-Path $PSScriptRoot 'smoke' -AdditionalChildPath 'quorvex-setup.exe'"),
  "-AdditionalChildPath of Join-Path exists only from PowerShell 6.0 on"],
  ["a parameter from PowerShell 6.1", replaced("Where-Object { $_ })", "Where-Object -Not { -not $_ })"),
    "-Not of Where-Object exists only from PowerShell 6.1 on"],
  ["a cmdlet from PowerShell 6", replaced("($output -join ' ')", "($output | Join-String -Separator ' ')"),
    "Join-String is neither a function of this script nor a Windows PowerShell 5.1 cmdlet"],
  // Misspelt.
  ["a misspelt cmdlet", replaced("Start-Sleep -Milliseconds 100", "Start-Slep -Milliseconds 100"),
    "Start-Slep is neither a function"],
  ["an alias", replaced("Start-Sleep -Milliseconds 100", "sleep -Milliseconds 100"), "sleep is neither a function"],
  ["a misspelt parameter",
    replaced("Remove-Item -LiteralPath $path -Recurse -Force", "Remove-Item -LiteralPath $path -Recurce -Force"),
    "-Recurce is not a parameter of Remove-Item in Windows PowerShell 5.1"],
  ["an abbreviated parameter", replaced("Start-Sleep -Milliseconds 100", "Start-Sleep -m 100"),
    "-m is not a parameter of Start-Sleep"],
  ["a misspelt parameter of a function", replaced("Test-Painted 'page' $window $run $Screenshot",
    "Test-Painted 'page' $window $run -File $Screenshot"), "-File is not a parameter of Test-Painted"],
  ["a misspelt variable", replaced("$WaitWhileRunning.HasExited", "$WaitWhileRuning.HasExited"),
    "$WaitWhileRuning is read but never assigned"],
  ["a misspelt page text name",
    replaced("Find-Button $window $Page.ButtonRetry)", "Find-Button $window $Page.ButtonRetyr)"),
    "$Page.ButtonRetyr is not a text of the $Page table"],
  ["a misspelt splatted key", replaced("Remove-Item -LiteralPath $path -Recurse -Force",
    "$removal = @{ LiteralPath = $path; Recurce = $true; Force = $true }\n    Remove-Item @removal"),
  "the key Recurce of the splatted @removal is not a parameter of Remove-Item in Windows PowerShell 5.1"],
  // Arguments 5.1 cannot bind.
  ["Join-Path with three parts", replaced("Join-Path $PSScriptRoot 'quorvex-setup.exe'",
    "Join-Path $PSScriptRoot 'smoke' 'quorvex-setup.exe'"),
  "Join-Path takes 2 positional arguments here in Windows PowerShell 5.1 (Path, ChildPath), given 3"],
  ["a switch given a value as a positional argument", replaced("Remove-Item -LiteralPath $path -Recurse -Force",
    "Remove-Item -LiteralPath $path -Recurse $true -Force"),
  "Remove-Item takes 0 positional arguments here in Windows PowerShell 5.1, given 1: '$true' is one too many"],
  ["an extra argument to a function of the script", replaced("Note 'the pressed element", "Note 'x' 'the pressed element"),
    "Note (this script's function) takes 1 positional argument here in Windows PowerShell 5.1 ($what), given 2"],
  ["-Path with -LiteralPath", replaced("Test-Path -LiteralPath $workDir)", "Test-Path -Path $workDir -LiteralPath $workDir)"),
    "no Windows PowerShell 5.1 parameter set of Test-Path takes -Path and -LiteralPath together"],
  ["an encoding of PowerShell 6", replaced("Get-Content -LiteralPath $path", "Get-Content -LiteralPath $path -Encoding utf8NoBOM"),
    "'utf8NoBOM' is not a value of -Encoding in Windows PowerShell 5.1"],
  ["a path type that 5.1 lacks", replaced("-LiteralPath $dll -PathType Leaf", "-LiteralPath $dll -PathType File"),
    "'File' is not a value of -PathType in Windows PowerShell 5.1 (Any, Container, Leaf)"],
  ["a misspelt -ErrorAction value", replaced("-ErrorAction SilentlyContinue", "-ErrorAction SilentlyContine"),
    "'SilentlyContine' is not a value of -ErrorAction in Windows PowerShell 5.1"],
  // .NET and escapes newer than 5.1.
  ["a .NET method .NET Framework lacks", replaced("Join-Path ([IO.Path]::GetTempPath()) \"quorvex-smoke-$PID\"",
    "[IO.Path]::Join([IO.Path]::GetTempPath(), \"quorvex-smoke-$PID\")"),
  "[IO.Path]::Join (System.IO.Path::Join) exists only from .NET Core 2.1 on"],
  ["a .NET property .NET Framework lacks", replaced("\"quorvex-smoke-$PID\"", "\"quorvex-smoke-$([Environment]::ProcessId)\""),
    "[Environment]::ProcessId (System.Environment::ProcessId) exists only from .NET 5 on"],
  ["the escape `e", replaced("Note 'the pressed element", "Note \"`e[1m\"\n    Note 'the pressed element"),
    "the escape `e exists only from PowerShell 6 on"],
  ["the escape `u{}", replaced("Note 'the pressed element", "Note \"ok `u{2713}\"\n    Note 'the pressed element"),
    "the escape `u{...} exists only from PowerShell 6 on"],
  ["C# 6 in Add-Type", replaced("public static int CountLime(", "public static string Say(int n) { return $\"{n}\"; }\npublic static int CountLime("),
    "an interpolated string ($\"...\", C# 6) in Add-Type's C#"],
  // Scopes.
  ["a variable assigned only in another function",
    replaced("Check (@(Get-TopWindows $run.Id).Count -eq 0)", "Check ($null -eq $window)"),
    "$window is read in Invoke-FallbackRun but assigned only in Find-SetupWindow"],
  ["a function's variable read at the top", replaced("if ($OwnJournal) {", "if ($state) {"),
    "$state is read at the top of the script but assigned only in Read-Journal, Restore-Machine"],
  // What Windows PowerShell 5.1 has not set while an advanced script binds its parameters.
  ["$PSScriptRoot in a default",
    replaced("[string]$Setup = ''", "[string]$Setup = (Join-Path $PSScriptRoot 'quorvex-setup.exe')"),
    "$PSScriptRoot in a parameter's default value of an advanced script is empty"],
  ["$MyInvocation in a default", replaced("[string]$Screenshot = ''",
    "[string]$Screenshot = (Join-Path (Split-Path -Parent $MyInvocation.MyCommand.Path) 'windows-smoke.png')"),
  "$MyInvocation in a parameter's default value of an advanced script is empty"],
  ["$PSCommandPath in a default of a [Parameter()]", replaced("[CmdletBinding()]\nparam(\n  [string]$Setup = ''",
    "param(\n  [Parameter()][string]$Setup = (Join-Path (Split-Path -Parent $PSCommandPath) 'quorvex-setup.exe')"),
  "$PSCommandPath in a parameter's default value of an advanced script is empty"],
  // Page texts swapped between the parts that show them.
  ["the Retry button's text is the status line's", swapped("ButtonRetry", "StatusInstalling"),
    "$Page.ButtonRetry is 'Ставим приложение. Это займёт несколько секунд.', which is not the button #retry"],
  ["the Retry button's text is another button's", swapped("ButtonRetry", "ButtonQuit"),
    "$Page.ButtonRetry is 'Закрыть', which is not the button #retry"],
  ["the installing status is the launching one", swapped("StatusInstalling", "StatusLaunching"),
    "which is not the status line in the phase \"installing\""],
  ["the heading is a button's text", swapped("HeadingFailed", "ButtonRetry"),
    "which is not a heading the page's script writes"],
  ["the window title is the page's heading",
    replaced(pageEntry("WindowTitle"), "\n  WindowTitle      = 'Устанавливаем Quorvex'"),
    "which is not the window title of src/shell/window_shell.cc"],
  ["a status the page shows before its script runs", replaced(pageEntry("StatusLaunching"),
    "\n  StatusUnpacking  = 'Готовим файлы…'"), "is shown before the page's script runs"],
  ["a page text named after nothing", replaced(pageEntry("ButtonQuit"), "\n  Quit             = 'Закрыть'"),
    "its name does not say what shows it"],
  // Page texts swapped where they are used, their table entries right.
  ["a status check reads another status's text", replaced("Wait-PageText $window $run @($Page.StatusInstalling)",
    "Wait-PageText $window $run @($Page.StatusLaunching)"),
  "$Page.StatusLaunching, a text of the state \"launching\", is read in Test-Installing, which is about the state \"installing\""],
  ["a heading searched for as a button", replaced("Find-Text $window $Page.HeadingFailed", "Find-Button $window $Page.HeadingFailed"),
    "$Page.HeadingFailed, a text of the kind Heading, is given to Find-Button (a search for a button)"],
  ["a button searched for as the page's text", replaced("Find-Button $window $Page.ButtonQuit", "Find-Text $window $Page.ButtonQuit"),
    "$Page.ButtonQuit, a text of the kind Button, is given to Find-Text"],
  ["a heading taken for the window's name", replaced("-ceq $Page.WindowTitle", "-ceq $Page.HeadingFailed"),
    "$Page.HeadingFailed, a text of the kind Heading, is given to a comparison with a window's name"],
  ["a page text passed on where nothing looks for it", replaced("Find-Text $window $Page.HeadingFailed",
    "Find-Text $window ($Page.HeadingFailed + '')"), "$Page.HeadingFailed is read where nothing looks for it"],
];
for (const [what, bytes, expected] of mutations) {
  test(`caught: ${what}`, async () => {
    const problems = await checkScript(bytes, sources);
    assert.ok(problems.some((p) => p.includes(expected)), `${expected} not in:\n${problems.join("\n")}`);
  });
}

// Valid Windows PowerShell 5.1 that the checks must let pass: [what, text added at the end].
const accepted = [
  ["an escape before a # in a string", '$fields = "a`tb#c".Split("`t#")\nWrite-Host $fields'],
  ["a hashtable splatted with right keys", "$removal = @{ LiteralPath = 'x'; Recurse = $true }\n" +
    "$removal['Force'] = $true\nRemove-Item @removal"],
  ["a switch given its value after a colon", "Remove-Item -LiteralPath 'x' -Recurse:$false -ErrorAction:Ignore"],
  ["every argument to Write-Host's object", "Write-Host 'a' 'b' 'c' -Separator ', '"],
  ["begin, process and end blocks by position", "@(1) | ForEach-Object { 0 } { $_ } { 2 }"],
  ["both paths of Join-Path by name", "Write-Host (Join-Path -Path 'a' -ChildPath 'b')"],
  ["values in another case", "Write-Host (Test-Path -LiteralPath 'x' -PathType leaf) (Get-Content -LiteralPath 'x' -Encoding utf8)"],
  ["a .NET member .NET Framework has", "Write-Host ([IO.Path]::Combine('a', 'b')) ([System.Environment]::ProcessorCount)"],
];
for (const [what, added] of accepted) {
  test(`accepted: ${what}`, async () => {
    assert.deepEqual(await checkScript(asBytes(`${body}\n${added}\n`), sources), []);
  });
}
