// Helpers of the launch page tests (split over two files so that they run side by side).

import assert from "node:assert/strict";
import { holdSite, openPage, useBrowser } from "./harness.mjs";

export const SITE = "https://quorvex.app";
export const OFFLINE_HEADING = "Нет связи с quorvex.app";

const fx = useBrowser();

// Records how the page calls fetch (the probe's modes are not visible on the wire).
function spyFetch() {
  const real = window.fetch;
  window.__fetches = [];
  window.fetch = function (input, init) {
    window.__fetches.push({ url: String(input), mode: init?.mode, cache: init?.cache });
    return real.apply(this, arguments);
  };
}

function defineDesktop(value) {
  window.__QUORVEX_DESKTOP__ = value;
}

// Opens index.html (with an optional "back" value) and holds the requests to origin.
// reload(back) loads the page again in the same tab, with a fresh bridge mock; tables of
// cases use it, since a new browser context costs far more than a navigation.
export async function open({ back, desktop, origin = SITE, bridge, auto } = {}) {
  const inits = [{ fn: spyFetch }];
  if (desktop !== undefined) inits.push({ fn: defineDesktop, arg: desktop });
  const page = await openPage(fx.browser, {
    viewport: { width: 800, height: 560 },
    bridge,
    auto,
    inits,
  });
  const site = await holdSite(page, origin);
  const reload = async (value) => {
    const query = value === undefined ? "" : `?${new URLSearchParams({ back: value })}`;
    await page.goto(`${fx.server.origin}/index.html${query}`);
    page.historyLength = await page.evaluate(() => history.length);
  };
  await reload(back);
  return { page, site, reload };
}

export function view(page) {
  return page.evaluate(() => {
    const progress = document.getElementById("progress");
    const offline = document.getElementById("offline");
    return {
      status: document.getElementById("status").textContent,
      width: document.getElementById("bar").style.width,
      hidden: progress.classList.contains("hidden"),
      busy: progress.classList.contains("busy"),
      barVisible: getComputedStyle(progress).visibility === "visible",
      offline: offline.classList.contains("shown") && getComputedStyle(offline).display === "flex",
    };
  });
}

export const OFFLINE_VIEW = {
  status: "",
  width: "55%",
  hidden: true,
  busy: false,
  barVisible: false,
  offline: true,
};
export const CONNECTING_VIEW = {
  status: "Соединяемся с Quorvex…",
  width: "55%",
  hidden: false,
  busy: false,
  barVisible: true,
  offline: false,
};

// The page left for url by replacing its history entry.
export async function assertNavigated(page, url) {
  const expected = new URL(url).href;
  await page.waitForURL((u) => u.href === expected);
  assert.equal(
    await page.evaluate(() => history.length),
    page.historyLength,
    "history entry replaced",
  );
  assert.deepEqual(page.errors, []);
}

export async function goOffline(page, site) {
  await (await site.next()).abort();
  await page.waitForFunction(() => document.getElementById("offline").classList.contains("shown"));
}
