// .github/workflows/windows.yml runs only on GitHub; here it is checked without running
// (check_workflow.mjs). Each mutation is a copy of it with one fault the check exists
// for, and must be caught, so that the checks stay able to fail.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { checkWindowsWorkflow } from "./check_workflow.mjs";

const workflow = readFileSync(process.env.QUORVEX_WINDOWS_WORKFLOW ??
  fileURLToPath(new URL("../../.github/workflows/windows.yml", import.meta.url)), "utf8");

test("the Windows workflow passes every check", () => {
  assert.deepEqual(checkWindowsWorkflow(workflow), []);
});

const replaced = (from, to) => {
  assert.ok(workflow.includes(from), `the workflow no longer contains ${from}`);
  return workflow.replace(from, to);
};

// [what, mutated workflow, a problem that must be reported]
const mutations = [
  ["not a workflow", replaced("    runs-on: ubuntu-", "    runs_on: ubuntu-"), "the workflow validator rejects it"],
  ["a key misspelt in a step", replaced("        continue-on-error: true", "        continue-on-eror: true"),
    "Additional property 'continue-on-eror' is not allowed"],
  ["no windows-2025", replaced("[windows-2022, windows-2025]", "[windows-2022]"), "its matrix does not name windows-2025"],
  ["no windows-2022", replaced("[windows-2022, windows-2025]", "[windows-2025]"), "its matrix does not name windows-2022"],
  ["PowerShell 7 as the step's shell", replaced("        shell: powershell\n        run: |\n          powershell -NoProfile -ExecutionPolicy Bypass -File smoke",
    "        shell: pwsh\n        run: |\n          powershell -NoProfile -ExecutionPolicy Bypass -File smoke"), "pwsh (PowerShell 7) is named"],
  ["PowerShell 7 for the script", replaced("powershell -NoProfile -ExecutionPolicy Bypass -File smoke", "pwsh -NoProfile -File smoke"),
    "pwsh (PowerShell 7) is named"],
  ["the smoke script not run", replaced("-File smoke\\windows-smoke.ps1 -OutputDir", "-File smoke\\other.ps1 -OutputDir"),
    "no step runs windows-smoke.ps1"],
  ["the check's failure not the job's", replaced('-OutputDir "$env:RUNNER_TEMP\\windows-smoke-output"\n          exit $LASTEXITCODE',
    '-OutputDir "$env:RUNNER_TEMP\\windows-smoke-output"'), "it does not end with the script's exit code"],
  ["the output kept only when the check passed", replaced("      - uses: actions/upload-artifact@v4\n        if: always()",
    "      - uses: actions/upload-artifact@v4"), "no upload with if: always() keeps"],
  ["elevated", replaced("          powershell -NoProfile -ExecutionPolicy Bypass -File smoke",
    "          Start-Process powershell -Verb RunAs -Wait\n          powershell -NoProfile -ExecutionPolicy Bypass -File smoke"),
  "asks for other rights"],
  ["not built in Debian 12", replaced("container: debian:12", "container: debian:11"), "no job runs in a debian:12 container"],
  ["not built with the README's command", replaced("run: scripts/run.sh", "run: scripts/build.sh Release"),
    "no step runs scripts/run.sh"],
  ["dist/smoke not handed on", replaced("path: dist/smoke/", "path: dist/"), "dist/smoke/ is not uploaded"],
];
for (const [what, mutated, expected] of mutations) {
  test(`caught: ${what}`, () => {
    const problems = checkWindowsWorkflow(mutated);
    assert.ok(problems.some((p) => p.includes(expected)), `${expected} not in:\n${problems.join("\n")}`);
  });
}
