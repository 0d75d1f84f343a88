// Runs look scenes: each opens a page with the mock bridge, goes to its view and is looked at on
// every screen of it, at each of its sizes, by the rules of look.js; screenshots of each screen go
// to tests/screenshots/look (not kept in the repository) for a look by eye.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { launch, shots } = require("./browser.js");
const { lookFaults } = require("./look.js");
const F = require("./fixtures.js");

const SHOTS = shots("look");
const MAIN = [{ width: 700, height: 980 }, { width: 420, height: 720 }];
// The side panel is a column 300 to 460 pixels wide beside the client; the overlay lies on it.
const PANEL = [{ width: 420, height: 980 }, { width: 300, height: 620 }];
const OVERLAY = [{ width: F.OV_W, height: F.OV_H }, { width: 1024, height: 576 }];
const RULES = {
  prose: ".coach-body",
  // The champion-select panel's build area sizes its items and titles to the window on purpose.
  fixedSize: "#cs-blocks"
};
const READY = { "champ-select.html": "cs_view", "champ-select-overlay.html": "cs_view" };

// --- helpers for the scenes' own steps and checks ------------------------------------------

const shown = (page, sel) => page.evaluate((s) => [...document.querySelectorAll(s)].some((e) =>
  e.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && e.getBoundingClientRect().width > 0), sel);
const box = (page, sel) => page.evaluate((s) => { const e = document.querySelector(s); return e ? e.getBoundingClientRect().toJSON() : null; }, sel);
const overlaps = (a, c) => !!a && !!c && a.left < c.right - 1 && c.left < a.right - 1 && a.top < c.bottom - 1 && c.top < a.bottom - 1;
const tab = (id) => async (page) => {
  await page.waitForSelector("#tab-" + id);
  await page.evaluate((t) => TVL.showTab(t), id);
};
// Something beyond the heading of a section that is still loading or has nothing to list.
const beyondHeading = (sel) => (page) => page.evaluate((s) => {
  const section = document.querySelector(s);
  const rest = [...section.children].filter((c) => !/^H\d$/.test(c.tagName) &&
    c.checkVisibility({ visibilityProperty: true }) && c.getBoundingClientRect().height > 8);
  return rest.length ? [] : ["only the heading shows in " + s];
}, sel);

// The Drills tab showing a drills view.
const drills = (view) => ({ setup: { view: F.signedIn(), answers: { drills_view: [view] } }, go: tab("drills"),
  ready: (page) => page.waitForSelector("#panel-drills .drill") });

// Waits until the fonts, the core's pictures and two frames have landed.
async function settle(page) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => [...document.querySelectorAll("img.pic")].every((i) => !i.__want || i.classList.contains("in") || !i.offsetParent ||
    (window.__TVL_MOCK_SETUP__.failArt || []).includes(i.__want)));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// The faults of the view on each screen of the open panel, from its top to its end (what is
// painted over shows only on the screen), with a screenshot of each screen.
async function faultsOf(page, name) {
  const found = new Set();
  // The tallest box on the screen that scrolls (a tab's panel, the coach's thread), from its top.
  const screens = () => page.evaluate(() => {
    const boxes = [...document.querySelectorAll("*")].filter((e) => /auto|scroll/.test(getComputedStyle(e).overflowY) &&
      e.scrollHeight > e.clientHeight + 1 && e.checkVisibility());
    boxes.sort((a, c) => c.clientHeight - a.clientHeight);
    document.querySelectorAll("[data-look-scroll]").forEach((e) => e.removeAttribute("data-look-scroll"));
    if (!boxes.length) return 1;
    boxes[0].setAttribute("data-look-scroll", "");
    return Math.ceil(boxes[0].scrollHeight / boxes[0].clientHeight);
  });
  const scrollTo = (n) => page.evaluate((i) => {
    const p = document.querySelector("[data-look-scroll]");
    if (p) p.scrollTop = i * p.clientHeight;
    return new Promise((r) => requestAnimationFrame(r));
  }, n);
  const steps = await screens();
  for (let i = 0; i < steps; i++) {
    await scrollTo(i);
    await page.screenshot({ path: path.join(SHOTS, name + (steps > 1 ? "-" + (i + 1) : "") + ".png") });
    for (const f of await page.evaluate(lookFaults, RULES)) found.add(f);
  }
  await scrollTo(0);
  return [...found];
}

// One test per scene: { name, setup (the mock bridge's), page, sizes, media (answer the media
// host), go and ready (steps in the page), check (the scene's own faults) }.
function lookScenes(scenes) {
  let b;
  test.before(async () => { b = await launch(); });
  test.after(async () => { if (b) await b.close(); });
  for (const scene of scenes) test(`the look of ${scene.name}`, { timeout: 180_000 }, async () => {
    const sizes = scene.sizes || MAIN;
    const h = await b.open(scene.setup, { page: scene.page, ready: READY[scene.page] || "view", size: sizes[0], reducedMotion: "reduce", clock: false,
      routes: scene.media ? F.mediaHost : undefined });
    const { page } = h;
    if (scene.go) await scene.go(page);
    if (scene.ready) await scene.ready(page);
    const faults = [];
    for (const size of sizes) {
      await page.setViewportSize(size);
      await settle(page);
      const name = scene.name + "-" + size.width + "x" + size.height;
      for (const f of await faultsOf(page, name)) faults.push(size.width + " px: " + f);
      if (scene.check) for (const f of await scene.check(page)) faults.push(size.width + " px: " + f);
    }
    await b.closePage(h);
    assert.deepEqual(faults, []);
  });
}

module.exports = { MAIN, PANEL, OVERLAY, shown, box, overlaps, tab, beyondHeading, drills, lookScenes };
