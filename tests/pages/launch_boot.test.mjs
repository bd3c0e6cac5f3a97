// The launch page in a real Chromium: the boot loop, the site probe, the no-connection
// screen and its three ways out, the title strip buttons.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  SITE,
  open,
  view,
  OFFLINE_VIEW,
  CONNECTING_VIEW,
  assertNavigated,
  goOffline,
} from "./launch_helpers.mjs";
import { answer, callCount, flush, screenshot, waitCalls } from "./harness.mjs";

describe("launch page: boot and connection", () => {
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
