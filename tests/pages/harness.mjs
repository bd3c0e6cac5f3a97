// Shared fixtures of the page tests: a loopback server for the pages folder, Debian's
// Chromium driven by Playwright, and a scripted stand-in for the host bridge.
//
// The bridge mock lives inside the page (installed before any page script runs), so
// the tests decide when each command answers and in what order; nothing depends on
// timing between Node and the browser.

import { createServer } from "node:http";
import { mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = process.env.QUORVEX_UI_DIR ?? path.resolve(here, "../../ui");
export const SCREENSHOT_DIR =
  process.env.QUORVEX_SCREENSHOT_DIR ?? path.join(here, "test-results", "screenshots");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".svg": "image/svg+xml",
};

// Serves the files of UI_DIR by name on 127.0.0.1 and an ephemeral port.
// Resolves to { origin, close() }.
export async function startServer() {
  const server = createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "");
    if (req.method !== "GET" || name.includes("/") || name.includes("\\") || !TYPES[path.extname(name)]) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(path.join(UI_DIR, name));
      res.writeHead(200, { "content-type": TYPES[path.extname(name)], "cache-control": "no-store" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Headless Chromium of the system. Playwright gives each launch its own fresh profile
// folder and removes it on close.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QUORVEX_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

// In-page bridge mock. Every call is logged in __mock.calls. A command listed in
// __mock.auto answers at once ({ value } or { error }); any other call stays pending in
// __mock.pending until the test settles it. With { bridge: false } the bridge is left
// out; __mock.attach() adds it later. Reading window.__QUORVEX_IPC__ is counted in
// __mock.lookups, so attempts are visible even while the bridge is missing.
function installMock({ bridge, auto }) {
  const mock = {
    calls: [],
    pending: [],
    lookups: 0,
    auto: auto ?? {},
    ipc: null,
    attach() {
      this.ipc = ipc;
    },
    settle(command, ok, payload) {
      const i = this.pending.findIndex((p) => p.command === command);
      if (i < 0) throw new Error(`no pending ${command}`);
      const [p] = this.pending.splice(i, 1);
      if (ok) p.resolve(payload);
      else p.reject(new Error(payload));
    },
    count(command) {
      return this.calls.filter((c) => c.command === command).length;
    },
  };
  const ipc = {
    invoke(command, args) {
      mock.calls.push({ command, args });
      const scripted = mock.auto[command];
      if (scripted) {
        return "error" in scripted
          ? Promise.reject(new Error(scripted.error))
          : Promise.resolve(scripted.value);
      }
      return new Promise((resolve, reject) => mock.pending.push({ command, resolve, reject }));
    },
  };
  if (bridge) mock.ipc = ipc;
  Object.defineProperty(window, "__QUORVEX_IPC__", {
    configurable: true,
    get() {
      mock.lookups += 1;
      return mock.ipc ?? undefined;
    },
  });
  window.__mock = mock;
}

// Opens a fresh context and page with the mock installed and the clock faked and paused
// (timers move only when the test moves them). extraInit runs before page scripts too.
// Collects uncaught page errors in page.errors.
export async function openPage(browser, { viewport, bridge = true, auto, extraInit } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 460, height: 330 } });
  // No real network: anything that is not the loopback server fails unless a test
  // routes it explicitly (later routes take precedence).
  await context.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e));
  // An installed clock still follows real time until it is paused.
  const start = new Date("2026-01-01T00:00:00Z");
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start);
  await page.addInitScript(installMock, { bridge, auto });
  if (extraInit) await page.addInitScript(extraInit.fn, extraInit.arg);
  return page;
}

// Waits until `count` calls of command have been made in total.
export async function waitCalls(page, command, count) {
  await page.waitForFunction(([c, n]) => window.__mock.count(c) >= n, [command, count]);
}

export function callCount(page, command) {
  return page.evaluate((c) => window.__mock.count(c), command);
}

// Settles the oldest pending call of command, first waiting for it to be made.
export async function answer(page, command, value) {
  await page.waitForFunction((c) => window.__mock.pending.some((p) => p.command === c), command);
  await page.evaluate(([c, v]) => window.__mock.settle(c, true, v), [command, value]);
}

export async function reject(page, command, message = "denied") {
  await page.waitForFunction((c) => window.__mock.pending.some((p) => p.command === c), command);
  await page.evaluate(([c, m]) => window.__mock.settle(c, false, m), [command, message]);
}

// Lets everything queued by the last answer run without moving the fake clock: a
// message-channel task comes after all pending promise callbacks and is not faked.
export function flush(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      }),
  );
}

export async function screenshot(page, name) {
  await mkdir(SCREENSHOT_DIR, { recursive: true });
  // Finite transitions jump to their end so the picture shows the settled state.
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, name), animations: "disabled" });
}
