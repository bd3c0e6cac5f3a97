// What assistive technology and people with other display settings get from a page:
// axe-core's WCAG checks, Chromium's accessibility tree, DOM mutations, and pixels as
// drawn.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { inflateSync } from "node:zlib";

// axe-core's rules for WCAG 2.2 levels A and AA.
export const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"];

const AXE_SOURCE = readFileSync(
  path.join(path.dirname(createRequire(import.meta.url).resolve("axe-core")), "axe.min.js"),
  "utf8",
);

// axe-core's rules on the heading outline (best practice, not WCAG): a top heading,
// levels that go down one at a time, no empty heading.
export const HEADING_RULES = {
  type: "rule",
  values: ["page-has-heading-one", "heading-order", "empty-heading"],
};

// Runs axe-core's WCAG 2.2 A/AA rules (or those runOnly names) on the page as it is
// now. Resolves to { violations: [{ id, targets }], passes, incomplete: [id] }.
export async function axeCheck(page, runOnly = { type: "tag", values: WCAG_TAGS }) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async (runOnly) => {
    // The page's clock is faked and paused, and axe yields between rules through
    // setTimeout: lend it immediate ones while it runs. Its longer delays are only
    // time-outs (frames, preloads) that are never needed here, so they never fire.
    const faked = [window.setTimeout, window.clearTimeout];
    window.setTimeout = (fn, ms = 0, ...args) => {
      if (ms <= 1) {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => fn(...args);
        channel.port2.postMessage(0);
      }
      return 0;
    };
    window.clearTimeout = () => {};
    try {
      const r = await window.axe.run(document, { runOnly });
      return {
        violations: r.violations.map((v) => ({
          id: v.id,
          targets: v.nodes.map((n) => n.target.join(" ")),
        })),
        passes: r.passes.length,
        incomplete: r.incomplete.map((v) => v.id),
      };
    } finally {
      [window.setTimeout, window.clearTimeout] = faked;
    }
  }, runOnly);
}

// axe on a page state by state: check(state) runs it and logs one line per state as a
// diagnostic of test t; done() asserts that no state had a violation.
export function axeStates(t, page) {
  const found = {};
  return {
    async check(state) {
      const { violations, passes, incomplete } = await axeCheck(page);
      const review = incomplete.length ? `, to review: ${incomplete}` : "";
      const counts = `${violations.length} violations, ${passes} rules passed`;
      t.diagnostic(`axe ${state}: ${counts}${review}`);
      found[state] = violations;
    },
    done() {
      assert.deepEqual(found, Object.fromEntries(Object.keys(found).map((state) => [state, []])));
    },
  };
}

// The node of selector in Chromium's accessibility tree, as a screen reader gets it:
// { role, name, description, value, ignored, ...properties (live, focused, level…) }.
export async function axNode(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error(`no element ${selector}`);
    const { nodes } = await cdp.send("Accessibility.getPartialAXTree", {
      nodeId,
      fetchRelatives: false,
    });
    const [n] = nodes;
    return {
      role: n.role?.value,
      name: n.name?.value,
      description: n.description?.value,
      value: n.value?.value,
      ignored: n.ignored,
      ...Object.fromEntries((n.properties ?? []).map((p) => [p.name, p.value.value])),
    };
  } finally {
    await cdp.detach();
  }
}

// The headings a screen reader lists, in order: [level, name].
export async function headings(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    return nodes
      .filter((n) => !n.ignored && n.role?.value === "heading")
      .map((n) => [n.properties.find((p) => p.name === "level").value.value, n.name.value]);
  } finally {
    await cdp.detach();
  }
}

// The element that has the keyboard focus: its id, or its tag when it has none
// ("body" when the focus has fallen to the page).
export function focused(page) {
  return page.evaluate(() => document.activeElement?.id || document.activeElement?.localName);
}

// Starts recording every DOM mutation of the page. The returned function stops and
// resolves to them as [type, target id or node name, attribute name].
export async function recordMutations(page) {
  await page.evaluate(() => {
    const seen = [];
    const observer = new MutationObserver((records) => seen.push(...records));
    observer.observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
    window.__stopRecording = () => {
      seen.push(...observer.takeRecords());
      observer.disconnect();
      return seen.map((m) => [m.type, m.target.id || m.target.nodeName, m.attributeName]);
    };
  });
  return () => page.evaluate(() => window.__stopRecording());
}

// The viewport as drawn now (finite transitions at their end): at(x, y) gives the
// [r, g, b] of a CSS pixel (device scale 1).
async function drawn(page) {
  return decodePng(await page.screenshot({ animations: "disabled" }));
}

// Playwright's screenshots: 8-bit RGB or RGBA, not interlaced.
function decodePng(png) {
  let pos = 8;
  let header;
  const data = [];
  while (pos < png.length) {
    const length = png.readUInt32BE(pos);
    const type = png.toString("ascii", pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + length);
    if (type === "IHDR") header = body;
    if (type === "IDAT") data.push(body);
    pos += 12 + length;
  }
  const [width, height] = [header.readUInt32BE(0), header.readUInt32BE(4)];
  const [depth, colour, interlace] = [header[8], header[9], header[12]];
  if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) {
    throw new Error(`PNG format ${depth}/${colour}/${interlace} not handled`);
  }
  const bpp = colour === 6 ? 4 : 3;
  const stride = width * bpp;
  const raw = inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1);
    const row = y * stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? pixels[row + i - bpp] : 0;
      const b = y > 0 ? pixels[row - stride + i] : 0;
      const c = y > 0 && i >= bpp ? pixels[row - stride + i - bpp] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[row + i] = (line[i] + predictor) & 0xff;
    }
  }
  return {
    width,
    height,
    at(x, y) {
      const i = Math.floor(y) * stride + Math.floor(x) * bpp;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

// WCAG contrast ratio of two sRGB colours.
function contrast(p, q) {
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [luminance(p), luminance(q)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The highest contrast against background along the column x from y0 to y1: how well
// something drawn across that column stands out.
function columnContrast(image, x, y0, y1, background) {
  let best = 1;
  for (let y = Math.max(0, Math.floor(y0)); y <= Math.min(image.height - 1, y1); y++) {
    best = Math.max(best, contrast(image.at(x, y), background));
  }
  return best;
}

// The bar (#progress, filled to the share filled of its width) stands out from the
// page at 3:1 or more, both its fill and its empty track, with and without forced
// colours (which are left on). Each is judged along a column a little beyond the bar's
// edges, where a high-contrast ring is drawn.
export async function assertBarStandsOut(page, filled) {
  for (const forcedColors of ["none", "active"]) {
    await page.emulateMedia({ forcedColors });
    const image = await drawn(page);
    const background = image.at(4, image.height - 4);
    const { "#progress": bar } = await boxes(page, ["#progress"]);
    const across = (share) => {
      const x = bar.left + (bar.right - bar.left) * share;
      return columnContrast(image, x, bar.top - 2, bar.bottom + 2, background);
    };
    const [fill, track] = [across(filled / 2), across((1 + filled) / 2)];
    assert.ok(fill >= 3, `forced colours ${forcedColors}: fill ${fill.toFixed(2)}:1`);
    assert.ok(track >= 3, `forced colours ${forcedColors}: track ${track.toFixed(2)}:1`);
  }
}

// Each button's top edge (above its text) stands out from the page at 3:1 or more:
// without the focus ring, a button whose edge is lost is only loose text.
export async function assertEdgesStandOut(page, selectors) {
  await page.evaluate(() => document.activeElement?.blur());
  const image = await drawn(page);
  const background = image.at(4, image.height - 4);
  for (const [selector, b] of Object.entries(await boxes(page, selectors))) {
    const edge = columnContrast(image, (b.left + b.right) / 2, b.top - 1, b.top + 2, background);
    assert.ok(edge >= 3, `${selector}: edge ${edge.toFixed(2)}:1`);
  }
}

// Bounding boxes of elements by selector: { selector: { left, top, right, bottom } }.
export function boxes(page, selectors) {
  return page.evaluate(
    (list) =>
      Object.fromEntries(
        list.map((s) => {
          const r = document.querySelector(s).getBoundingClientRect();
          return [s, { left: r.left, top: r.top, right: r.right, bottom: r.bottom }];
        }),
      ),
    selectors,
  );
}
