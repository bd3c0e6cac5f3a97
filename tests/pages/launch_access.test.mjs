// The launch page for people who use a screen reader, the keyboard alone, high
// contrast or reduced motion, in a real Chromium.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { SITE, OFFLINE_HEADING, open, goOffline, assertNavigated } from "./launch_helpers.mjs";
import { answer, callCount, flush, waitCalls } from "./harness.mjs";
import {
  HEADING_RULES,
  assertBarStandsOut,
  assertEdgesStandOut,
  axeCheck,
  axNode,
  axeStates,
  focused,
  headings,
  recordMutations,
} from "./access_helpers.mjs";

const CHECKING = { phase: "checking" };
const KNOWN = { phase: "downloading", percent: 30, version: "2.4.0" };
const BUSY = { phase: "downloading", version: "2.4.0" };
const INSTALLING = { phase: "installing", percent: 80 };

// Answers the pending boot_state with state and lets the next one go out.
async function bootOnce(page, state) {
  const before = await callCount(page, "boot_state");
  await answer(page, "boot_state", state);
  await flush(page);
  await page.clock.runFor(200);
  await waitCalls(page, "boot_state", before + 1);
}

describe("launch page: accessibility", () => {
  test("axe finds no WCAG 2.2 A or AA violation in any state", async (t) => {
    const { page, site, reload } = await open();
    const { check, done } = axeStates(t, page);
    await check("opening");
    const updates = [
      ["checking", CHECKING],
      ["update of known size", KNOWN],
      ["update of unknown size", BUSY],
      ["installing the update", INSTALLING],
    ];
    for (const [state, answered] of updates) {
      await bootOnce(page, answered);
      await check(state);
    }
    await answer(page, "boot_state", { phase: "ready" });
    await flush(page);
    await check("connecting");
    await goOffline(page, site);
    await check("no connection");
    await reload(SITE);
    await check("no connection on return");
    done();
  });

  test("screen readers get a live status, a bar named by it with its value, headings", async () => {
    const { page, site } = await open();
    // The bar is named by the status line it belongs to: the page's own words. The
    // headings: the page's name, and the no-connection block's own when it shows,
    // both of the first level (axe's outline rules hold in every state).
    const seen = async () => {
      const bar = await axNode(page, "#progress");
      const text = await page.locator("#status").textContent();
      const outline = await axeCheck(page, HEADING_RULES);
      return {
        bar: bar.ignored ? "hidden" : [bar.role, bar.name === text && text !== "", bar.value],
        headings: await headings(page),
        outline: [outline.violations, outline.passes > 0],
      };
    };
    const status = await axNode(page, "#status");
    assert.deepEqual([status.role, status.live, status.atomic], ["status", "polite", true]);

    const TOP = [1, "Quorvex"];
    const steps = [["opening", await seen()]];
    for (const state of [CHECKING, KNOWN, BUSY, INSTALLING]) {
      await bootOnce(page, state);
      steps.push([state.phase + (state.percent ? ` ${state.percent}` : ""), await seen()]);
    }
    await answer(page, "boot_state", { phase: "ready" });
    await flush(page);
    steps.push(["connecting", await seen()]);
    await goOffline(page, site);
    steps.push(["no connection", await seen()]);

    const bar = (value) => ["progressbar", true, value];
    const ok = [[], true];
    assert.deepEqual(steps, [
      ["opening", { bar: bar(undefined), headings: [TOP], outline: ok }],
      ["checking", { bar: bar(20), headings: [TOP], outline: ok }],
      ["downloading 30", { bar: bar(30), headings: [TOP], outline: ok }],
      ["downloading", { bar: bar(undefined), headings: [TOP], outline: ok }],
      ["installing 80", { bar: bar(undefined), headings: [TOP], outline: ok }],
      ["connecting", { bar: bar(55), headings: [TOP], outline: ok }],
      ["no connection", { bar: "hidden", headings: [TOP, [1, OFFLINE_HEADING]], outline: ok }],
    ]);
  });

  test("a repeated boot state changes nothing in the DOM", async () => {
    const { page } = await open();
    for (const state of [CHECKING, KNOWN, BUSY, INSTALLING]) {
      await bootOnce(page, state);
      const stop = await recordMutations(page);
      await bootOnce(page, state);
      await bootOnce(page, state);
      assert.deepEqual(await stop(), [], JSON.stringify(state));
    }
  });

  test("keyboard: Retry hands the focus to the bar; it returns if the site is away", async () => {
    const { page, site } = await open({ auto: { boot_state: { value: { phase: "ready" } } } });
    await goOffline(page, site);
    const steps = [];
    const note = async (after) => steps.push([after, await focused(page)]);
    for (const key of ["Tab", "Tab", "Tab", "Enter"]) {
      await page.keyboard.press(key);
      await note(key);
    }
    await goOffline(page, site);
    await note("no answer");
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await note("online");
    await goOffline(page, site);
    await note("no answer");
    await page.keyboard.press("Enter");
    await note("Enter");
    assert.deepEqual(steps, [
      ["Tab", "minimize"],
      ["Tab", "close"],
      ["Tab", "retry"],
      ["Enter", "progress"],
      ["no answer", "retry"],
      ["online", "progress"],
      ["no answer", "retry"],
      ["Enter", "progress"],
    ]);
    await (await site.next()).fulfill({ status: 200 });
    await assertNavigated(page, `${SITE}/`);
  });

  test("the bar, its track and Retry stand out, also in forced colours", async () => {
    const { page, site } = await open();
    await bootOnce(page, CHECKING);
    await assertBarStandsOut(page, 0.2);
    await answer(page, "boot_state", { phase: "ready" });
    await goOffline(page, site);
    await assertEdgesStandOut(page, ["#retry"]);
  });

  test("reduced motion: the busy bar stops sliding", async () => {
    const { page } = await open();
    await bootOnce(page, BUSY);
    // Animations that move something (all of them: CSS animations and transitions).
    const moving = () =>
      page.evaluate(
        () =>
          document
            .getAnimations()
            .filter((a) => a.effect.getKeyframes().some((k) => "transform" in k)).length,
      );
    assert.equal(await moving(), 1);
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await moving(), 0);
    const duration = await page.evaluate(
      () => getComputedStyle(document.getElementById("bar")).transitionDuration,
    );
    assert.equal(duration, "0s", "the bar's width steps too");
  });
});
