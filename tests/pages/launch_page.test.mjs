// The launch page in a real Chromium: site and destination, the boot loop, the site
// probe, the no-connection screen and its three ways out.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  TITLE_STRIP,
  answer,
  callCount,
  flush,
  holdSite,
  openPage,
  outline,
  screenshot,
  useBrowser,
  waitCalls,
} from "./harness.mjs";

const SITE = "https://quorvex.app";
const OFFLINE_HEADING = "Нет связи с quorvex.app";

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
async function open({ back, desktop, origin = SITE, bridge, auto } = {}) {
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

function view(page) {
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

const OFFLINE_VIEW = {
  status: "",
  width: "55%",
  hidden: true,
  busy: false,
  barVisible: false,
  offline: true,
};
const CONNECTING_VIEW = {
  status: "Соединяемся с Quorvex…",
  width: "55%",
  hidden: false,
  busy: false,
  barVisible: true,
  offline: false,
};

// The page left for url by replacing its history entry.
async function assertNavigated(page, url) {
  const expected = new URL(url).href;
  await page.waitForURL((u) => u.href === expected);
  assert.equal(
    await page.evaluate(() => history.length),
    page.historyLength,
    "history entry replaced",
  );
  assert.deepEqual(page.errors, []);
}

async function goOffline(page, site) {
  await (await site.next()).abort();
  await page.waitForFunction(() => document.getElementById("offline").classList.contains("shown"));
}

describe("launch page", () => {
  test("without a bridge it opens the site at once; site from the global or the default", async () => {
    const cases = [
      { desktop: undefined, origin: SITE },
      { desktop: {}, origin: SITE },
      { desktop: { site: "" }, origin: SITE },
      { desktop: { site: "https://beta.quorvex.test" }, origin: "https://beta.quorvex.test" },
    ];
    for (const c of cases) {
      const name = JSON.stringify(c.desktop);
      const { page, site } = await open({ bridge: false, desktop: c.desktop, origin: c.origin });
      const probe = await site.next();
      assert.equal(probe.request().url(), `${c.origin}/robots.txt`, name);
      assert.deepEqual(await view(page), CONNECTING_VIEW, name);
      assert.deepEqual(
        await page.evaluate(() => window.__fetches),
        [{ url: `${c.origin}/robots.txt`, mode: "no-cors", cache: "no-store" }],
        name,
      );
      assert.equal(
        await page.evaluate(() => document.querySelector("h1").textContent),
        OFFLINE_HEADING,
      );
      assert.equal(
        await page.evaluate(() => invoke("boot_state").catch((e) => e.message)),
        "no app bridge",
      );
      await probe.fulfill({ status: 200, body: "" });
      await assertNavigated(page, `${c.origin}/`);
      await page.context().close();
    }
  });

  test("shows the opening screen until boot_state answers", async () => {
    const { page, site } = await open();
    await waitCalls(page, "boot_state", 1);
    assert.deepEqual(await view(page), {
      status: "Открываем Quorvex…",
      width: "",
      hidden: false,
      busy: false,
      barVisible: true,
      offline: false,
    });
    assert.deepEqual(await outline(page), {
      lang: "ru",
      title: "Quorvex",
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1",
      elements: [
        ...TITLE_STRIP,
        ["main", {}],
        ["img", { class: "mark", src: "mark.svg", alt: "" }, ""],
        ["div", { id: "status", class: "status" }, "Открываем Quorvex…"],
        ["div", { id: "progress", class: "progress" }],
        ["i", { id: "bar" }, ""],
        ["div", { id: "offline", class: "offline", role: "alert" }],
        ["h1", {}, OFFLINE_HEADING],
        ["p", {}, "Проверь интернет. Приложение откроется само, как только связь появится."],
        ["button", { id: "retry", class: "retry", type: "button" }, "Попробовать ещё раз"],
      ],
    });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => document.querySelector(".mark").complete);
    await screenshot(page, "launch-opening.png");
    await page.clock.runFor(10_000);
    assert.equal(await callCount(page, "boot_state"), 1, "one boot_state at a time");
    assert.equal(site.made(), 0, "no probe before the boot decides");
    await page.context().close();
  });

  test("a back address on the site waits for the site instead of booting", async () => {
    const cases = [
      { back: SITE, exit: "retry" },
      { back: `${SITE}/library/42?tab=notes#top`, exit: "reprobe" },
      { back: `${SITE}/`, exit: "online" },
    ];
    const { page, site, reload } = await open({ back: cases[0].back });
    for (const [i, c] of cases.entries()) {
      if (i > 0) await reload(c.back);
      const v = await view(page);
      assert.equal(v.offline, true, c.back);
      assert.equal(v.hidden, true, c.back);
      assert.equal(v.status, "", c.back);
      if (c.exit === "retry") await page.click("#retry");
      if (c.exit === "online") await page.evaluate(() => window.dispatchEvent(new Event("online")));
      if (c.exit === "reprobe") await page.clock.runFor(4000);
      await (await site.next()).fulfill({ status: 200 });
      await assertNavigated(page, c.back);
      assert.equal(await callCount(page, "boot_state"), 0, "no boot when returning");
    }
  });

  test("a back address off the site is ignored", async () => {
    const refused = [
      "https://quorvex.app.evil.test/path",
      "https://quorvex.appx",
      "http://quorvex.app/",
      "/library",
    ];
    const { page, site, reload } = await open({ back: refused[0] });
    for (const [i, back] of refused.entries()) {
      if (i > 0) await reload(back);
      assert.equal((await view(page)).offline, false, back);
      await answer(page, "boot_state", { phase: "ready" });
      await (await site.next()).fulfill({ status: 200 });
      await assertNavigated(page, `${SITE}/`);
    }
  });

  test("openPath leads into the site only", async () => {
    const cases = [
      { openPath: "/x", to: `${SITE}/x` },
      { openPath: "/library/7?from=link", to: `${SITE}/library/7?from=link` },
      { openPath: "//evil.test/x", to: `${SITE}/` },
      { openPath: "x", to: `${SITE}/` },
      { openPath: "", to: `${SITE}/` },
      { openPath: 42, to: `${SITE}/` },
      { to: `${SITE}/` },
    ];
    const { page, site, reload } = await open();
    for (const [i, c] of cases.entries()) {
      if (i > 0) await reload();
      await answer(page, "boot_state", { phase: "ready", openPath: c.openPath });
      await (await site.next()).fulfill({ status: 200 });
      await assertNavigated(page, c.to);
    }
  });

  test("boot_state phases drive the bar and are asked again 200 ms after each answer", async () => {
    const cases = [
      { state: { phase: "checking" }, status: "Проверяем обновления…", width: "20%", busy: false },
      {
        state: { phase: "downloading", percent: 30, version: "2.4.0" },
        status: "Обновляем приложение до версии 2.4.0…",
        width: "30%",
        busy: false,
      },
      {
        state: { phase: "downloading", version: "" },
        status: "Обновляем приложение…",
        width: "",
        busy: true,
      },
      {
        state: { phase: "fetching", percent: "30" },
        status: "Обновляем приложение…",
        width: "",
        busy: true,
      },
      {
        state: { phase: "downloading", percent: 0 },
        status: "Обновляем приложение…",
        width: "0%",
        busy: false,
      },
      {
        state: { phase: "downloading", percent: 5, version: "<b>2</b>" },
        status: "Обновляем приложение до версии <b>2</b>…",
        width: "5%",
        busy: false,
      },
      {
        state: { phase: "installing", percent: 80, version: "2.4.0" },
        status: "Устанавливаем обновление. Приложение перезапустится само.",
        width: "",
        busy: true,
      },
    ];
    const { page, site } = await open();
    let asked = 1;
    for (const c of cases) {
      const name = JSON.stringify(c.state);
      await answer(page, "boot_state", c.state);
      await page.waitForFunction(
        (s) => document.getElementById("status").textContent === s,
        c.status,
      );
      const v = await view(page);
      assert.deepEqual(
        { status: v.status, width: v.width, busy: v.busy, hidden: v.hidden, offline: v.offline },
        { status: c.status, width: c.width, busy: c.busy, hidden: false, offline: false },
        name,
      );
      await page.clock.runFor(199);
      assert.equal(await callCount(page, "boot_state"), asked, name);
      await page.clock.runFor(1);
      await waitCalls(page, "boot_state", ++asked);
    }
    assert.equal(
      await page.evaluate(() => document.querySelector("#status *")),
      null,
      "texts, not markup",
    );
    // An openPath seen while updating is kept for the final navigation.
    await answer(page, "boot_state", { phase: "checking", openPath: "/after-update" });
    await page.clock.runFor(200);
    await answer(page, "boot_state", { phase: "ready" });
    await (await site.next()).fulfill({ status: 200 });
    await assertNavigated(page, `${SITE}/after-update`);
  });

  test("a site that answers with an error status still counts as reachable", async () => {
    const { page, site, reload } = await open({
      auto: { boot_state: { error: "unknown command" } },
    });
    for (const [i, status] of [404, 500].entries()) {
      if (i > 0) await reload();
      await (await site.next()).fulfill({ status, body: "nope" });
      await assertNavigated(page, `${SITE}/`);
    }
  });

  test("no-connection screen, retry and the online event", async () => {
    const { page, site } = await open({ auto: { boot_state: { value: { phase: "ready" } } } });
    await goOffline(page, site);
    assert.deepEqual(await view(page), OFFLINE_VIEW);
    await page.evaluate(() => document.fonts.ready);
    await screenshot(page, "launch-offline.png");

    // Retry: connecting again, and back to the screen when the site stays away.
    await page.click("#retry");
    assert.deepEqual(await view(page), CONNECTING_VIEW);
    await goOffline(page, site);

    // The online event while the screen is shown probes again.
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    const probe = await site.next();
    assert.deepEqual(await view(page), CONNECTING_VIEW);
    // While connecting the screen is not shown, so a second online event does nothing.
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await flush(page);
    assert.equal(site.made(), 3);
    await probe.fulfill({ status: 200 });
    await assertNavigated(page, `${SITE}/`);
  });

  test("the background re-probe runs every 4000 ms only while the screen is shown", async () => {
    const { page, site } = await open();
    // Checking for an update: the re-probe leaves the page alone.
    await answer(page, "boot_state", { phase: "checking" });
    await page.clock.runFor(8000);
    assert.equal(site.made(), 0);
    await answer(page, "boot_state", { phase: "ready" });
    await goOffline(page, site); // first probe; the page has now run for 8000 ms
    await page.clock.runFor(3999);
    assert.equal(site.made(), 1);
    await page.clock.runFor(1);
    await (await site.next()).abort();
    await flush(page);
    assert.deepEqual(await view(page), OFFLINE_VIEW, "a failed re-probe changes nothing");
    await page.clock.runFor(4000);
    const probe = await site.next();
    assert.deepEqual(await view(page), OFFLINE_VIEW, "the re-probe puts no step on the bar");
    await probe.fulfill({ status: 200 });
    await assertNavigated(page, `${SITE}/`);
  });

  test("minimise and close send their commands and ignore rejections", async () => {
    for (const bridge of [true, false]) {
      const auto = { window_minimize: { error: "denied" }, window_close: { error: "denied" } };
      const { page } = await open({ bridge, auto });
      await page.click("#minimize");
      await page.click("#close");
      await flush(page);
      const calls = await page.evaluate(() => window.__mock.calls.map((c) => c.command));
      assert.deepEqual(calls, bridge ? ["boot_state", "window_minimize", "window_close"] : []);
      assert.deepEqual(page.errors, [], `bridge ${bridge}`);
      await page.context().close();
    }
  });
});
