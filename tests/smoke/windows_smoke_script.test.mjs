// scripts/windows-smoke.ps1 runs only on a real Windows machine; here it is checked
// without running (check_ps_script.mjs). Each mutation below is a copy of the script
// with one fault of a kind the check exists for, and must be caught, so that the checks
// stay able to fail.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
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
    replaced("$Page.ButtonRetry $ButtonType).Count", "$Page.ButtonRetyr $ButtonType).Count"),
    "$Page.ButtonRetyr is not a text of the $Page table"],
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
];
for (const [what, bytes, expected] of mutations) {
  test(`caught: ${what}`, async () => {
    const problems = await checkScript(bytes, sources);
    assert.ok(problems.some((p) => p.includes(expected)), `${expected} not in:\n${problems.join("\n")}`);
  });
}
