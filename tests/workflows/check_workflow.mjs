// Checks of .github/workflows/windows.yml, which only GitHub runs:
//   - it is a valid workflow (@action-validator/core: GitHub's workflow schema);
//   - a job on an Ubuntu runner in a debian:12 container runs the README's
//     scripts/run.sh and uploads dist/smoke/;
//   - a job with a matrix of windows-2022 and windows-2025 needs that one, downloads
//     what it uploaded and runs windows-smoke.ps1 in Windows PowerShell 5.1 (shell:
//     powershell, and powershell -File for the script itself; pwsh nowhere), as the
//     runner's user (no runas, no sudo); the script's exit code is the step's, which
//     may not go on after an error; and an upload with if: always() keeps the script's
//     output folder whatever the checks said.
//
// checkWindowsWorkflow(text) returns a list of problems, each a line of text; empty
// when the workflow passes.
import { validateWorkflow } from "@action-validator/core";
import { parse } from "yaml";

const IMAGES = ["windows-2022", "windows-2025"];
const SMOKE_SCRIPT = "windows-smoke.ps1";

// The validator's errors, each with the details of the alternatives it tried.
function validatorProblems(text) {
  const lines = [];
  const add = (error, depth) => {
    const where = error.path ? `${error.path}: ` : error.location ? `line ${error.location.line}: ` : "";
    lines.push(`${"  ".repeat(depth)}${where}${error.title}${error.detail ? ` (${error.detail})` : ""}`);
    for (const state of error.states ?? []) for (const inner of state.errors) add(inner, depth + 1);
  };
  for (const error of validateWorkflow(text).errors) add(error, 0);
  return lines.length === 0 ? [] : [`the workflow validator rejects it:\n${lines.join("\n")}`];
}

const steps = (job) => (Array.isArray(job?.steps) ? job.steps : []);
const uses = (step, action) => typeof step?.uses === "string" && step.uses.startsWith(`${action}@`);
const runText = (step) => (typeof step?.run === "string" ? step.run : "");
const containerImage = (job) => (typeof job?.container === "string" ? job.container : job?.container?.image);
const trimSlash = (path) => String(path ?? "").replaceAll("\\", "/").replace(/\/+$/, "");
// A folder as a PowerShell step names it and as a step's `with` does.
const folderKey = (path) => trimSlash(path.replace(/\$env:RUNNER_TEMP/gi, "${{ runner.temp }}"));
const always = (step) => /^\$\{\{\s*always\(\)\s*\}\}$|^always\(\)$/.test(String(step?.if ?? "").trim());

export function checkWindowsWorkflow(text) {
  const problems = validatorProblems(text);
  let workflow;
  try {
    workflow = parse(text);
  } catch (error) {
    return [...problems, `not YAML: ${error.message}`];
  }
  const jobs = Object.entries(workflow?.jobs ?? {});

  // Windows PowerShell 5.1 everywhere: no step, job or workflow default takes pwsh.
  const shells = [workflow?.defaults?.run?.shell, ...jobs.flatMap(([, job]) =>
    [job?.defaults?.run?.shell, ...steps(job).map((s) => s.shell)])];
  if (shells.some((shell) => shell === "pwsh") || jobs.some(([, job]) => steps(job).some((s) => /\bpwsh\b/i.test(runText(s))))) {
    problems.push("pwsh (PowerShell 7) is named: the check is for Windows PowerShell 5.1 (shell: powershell)");
  }
  // As the runner's user: nothing asks for other rights.
  for (const [id, job] of jobs) {
    for (const step of steps(job)) {
      if (/\brunas\b|-Verb\s+RunAs|\bgsudo\b|\bsudo\b/i.test(runText(step))) {
        problems.push(`job ${id}: a step asks for other rights (runas, sudo): the checks run as the runner's user`);
      }
    }
  }

  const build = jobs.find(([, job]) => containerImage(job) === "debian:12");
  if (build === undefined) {
    problems.push("no job runs in a debian:12 container");
    return problems;
  }
  const [buildId, buildJob] = build;
  if (!/^ubuntu-/.test(String(buildJob["runs-on"] ?? ""))) {
    problems.push(`job ${buildId}: its debian:12 container runs on ${buildJob["runs-on"]}, not an Ubuntu runner`);
  }
  if (!steps(buildJob).some((s) => /(^|[\s;&|])(bash\s+)?scripts\/run\.sh(\s|$)/m.test(runText(s)))) {
    problems.push(`job ${buildId}: no step runs scripts/run.sh, the README's command`);
  }
  const upload = steps(buildJob).find((s) => uses(s, "actions/upload-artifact") && trimSlash(s.with?.path) === "dist/smoke");
  if (upload === undefined) problems.push(`job ${buildId}: dist/smoke/ is not uploaded (actions/upload-artifact)`);

  const images = (job) => Object.values(job?.strategy?.matrix ?? {}).filter(Array.isArray).flat();
  const windows = jobs.find(([, job]) => images(job).some((image) => IMAGES.includes(image)));
  if (windows === undefined) {
    problems.push(`no job has a matrix of ${IMAGES.join(" and ")}`);
    return problems;
  }
  const [id, job] = windows;
  for (const image of IMAGES) {
    if (!images(job).includes(image)) problems.push(`job ${id}: its matrix does not name ${image}`);
  }
  if (!/\$\{\{\s*matrix\.\w+\s*\}\}/.test(String(job["runs-on"] ?? ""))) {
    problems.push(`job ${id}: runs-on is not the matrix's image`);
  }
  if (![job.needs].flat().includes(buildId)) problems.push(`job ${id}: it does not need job ${buildId}`);
  if (upload !== undefined && !steps(job).some((s) => uses(s, "actions/download-artifact") && s.with?.name === upload.with?.name)) {
    problems.push(`job ${id}: it does not download the artifact ${upload.with?.name} that job ${buildId} uploads`);
  }

  const smoke = steps(job).find((s) => new RegExp(`-File\\s+\\S*${SMOKE_SCRIPT.replace(".", "\\.")}`).test(runText(s)));
  if (smoke === undefined) {
    problems.push(`job ${id}: no step runs ${SMOKE_SCRIPT} (powershell -File ...\\${SMOKE_SCRIPT})`);
    return problems;
  }
  const name = smoke.name ?? SMOKE_SCRIPT;
  if (smoke.shell !== "powershell") problems.push(`job ${id}, step ${name}: its shell is ${smoke.shell}, not powershell (5.1)`);
  if (!/^\s*powershell(\.exe)?\s[^\n]*-File\s/m.test(runText(smoke))) {
    problems.push(`job ${id}, step ${name}: the script is not started by powershell -File (Windows PowerShell 5.1)`);
  }
  if (!/exit \$LASTEXITCODE\s*$/.test(runText(smoke))) {
    problems.push(`job ${id}, step ${name}: it does not end with the script's exit code (exit $LASTEXITCODE)`);
  }
  if (smoke["continue-on-error"] !== undefined && smoke["continue-on-error"] !== false) {
    problems.push(`job ${id}, step ${name}: continue-on-error lets the job pass when the check fails`);
  }
  const output = runText(smoke).match(/-OutputDir\s+"([^"]+)"/)?.[1];
  if (output === undefined) {
    problems.push(`job ${id}, step ${name}: it names no -OutputDir to keep`);
  } else {
    const kept = steps(job).some((s) => uses(s, "actions/upload-artifact") && always(s) &&
      (folderKey(output) === folderKey(String(s.with?.path ?? "")) ||
        folderKey(output).startsWith(`${folderKey(String(s.with?.path ?? ""))}/`)));
    if (!kept) {
      problems.push(`job ${id}: no upload with if: always() keeps ${output}, the check's summary, logs and screenshots`);
    }
  }
  return problems;
}
