// The launch page in a real Chromium: where it leads (site, back, openPath) and the
// opening screen.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  SITE,
  OFFLINE_HEADING,
  open,
  view,
  CONNECTING_VIEW,
  assertNavigated,
} from "./launch_helpers.mjs";
import { TITLE_STRIP, answer, callCount, outline, screenshot, waitCalls } from "./harness.mjs";

describe("launch page: start", () => {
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
        await page.evaluate(() => document.querySelector("#offline h1").textContent),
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
        ["h1", { class: "visually-hidden" }, "Quorvex"],
        ["img", { class: "mark", src: "mark.svg", alt: "" }, ""],
        ["div", { id: "status", class: "status", role: "status" }, "Открываем Quorvex…"],
        [
          "div",
          {
            id: "progress",
            class: "progress",
            role: "progressbar",
            "aria-labelledby": "status",
            "aria-valuemin": "0",
            "aria-valuemax": "100",
            tabindex: "-1",
          },
        ],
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
});
