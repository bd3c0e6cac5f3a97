// The page files as stored: line ends, the characters the texts depend on, and the mark
// against its generator.

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { UI_DIR } from "./harness.mjs";

const run = promisify(execFile);
const GENERATOR = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../../tools/mark/gen_mark.py",
);

test("pages are stored with CRLF line ends and the exact characters of their texts", async () => {
  for (const name of ["setup.html", "index.html"]) {
    const text = await readFile(path.join(UI_DIR, name), "utf8");
    assert.match(text, /^<!doctype html>\r\n/, name);
    assert.equal(text.replace(/\r\n/g, "").includes("\n"), false, `${name}: bare LF`);
    assert.equal(text.replace(/\r\n/g, "").includes("\r"), false, `${name}: bare CR`);
    assert.ok(text.endsWith("\r\n"), `${name}: last line end`);
    assert.equal(text.includes("..."), false, `${name}: three dots instead of U+2026`);
    assert.ok(text.includes("\u2026"), name);
    assert.equal(text.includes("\uFEFF"), false, `${name}: byte order mark`);
  }
  const setup = await readFile(path.join(UI_DIR, "setup.html"), "utf8");
  for (const word of ["ещё", "займёт"]) assert.ok(setup.includes(word), word);
});

test("mark.svg has its properties and is what the generator writes", async () => {
  const stored = path.join(UI_DIR, "mark.svg");
  const { stdout } = await run("python3", [GENERATOR, "--check", stored]);
  assert.match(stdout, /: ok$/m);

  const dir = await mkdtemp(path.join(tmpdir(), "quorvex-mark-"));
  try {
    const fresh = path.join(dir, "mark.svg");
    await run("python3", [GENERATOR, fresh]);
    assert.ok((await readFile(fresh)).equals(await readFile(stored)), "regenerate ui/mark.svg");
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

test("the mark check rejects a file that lacks a property", async () => {
  const good = await readFile(path.join(UI_DIR, "mark.svg"), "utf8");
  const broken = [
    good.replace('fill-rule="evenodd"', 'fill-rule="nonzero"'),
    good.replace('viewBox="0 0 866 544"', 'viewBox="0 0 866 544" width="866"'),
    good.replace(/C(\d+\.\d{3}) /, "C$1 1.5 "),
    good.replace(/Z"/, '"'),
    good.replace(/\n/g, "\r\n"),
  ];
  const dir = await mkdtemp(path.join(tmpdir(), "quorvex-mark-"));
  try {
    for (const [i, text] of broken.entries()) {
      const file = path.join(dir, `broken-${i}.svg`);
      await writeFile(file, text);
      await assert.rejects(run("python3", [GENERATOR, "--check", file]), `case ${i}`);
    }
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});
