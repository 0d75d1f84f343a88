// Runs look scenes: each opens a page with the mock bridge, goes to its view and is looked at on
// every screen of it, at each of its sizes, by the rules of look.js, with the layout shift from its
// first paint and Esc on what it leaves open; screenshots of each screen go to
// tests/screenshots/look (not kept in the repository) for a look by eye.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { launch, shots } = require("./browser.js");
const { lookFaults } = require("./look.js");
const F = require("./fixtures.js");

const SHOTS = shots("look");
// The main window: its usual size, its first size and the narrowest it is laid out for.
const MAIN = [{ width: 1100, height: 720 }, { width: 700, height: 980 }, { width: 420, height: 720 }];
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

// In the page from its first script on: the layout shifts the browser measures (its Layout
// Instability API), and the control that last opened something (clicked or pressed).
function watchPage() {
  window.__shifts = [];
  const keep = (list) => { for (const e of list) window.__shifts.push({ at: e.startTime, value: e.value, input: e.hadRecentInput, nodes: (e.sources || []).map((x) => x.node) }); };
  try {
    const watch = new PerformanceObserver((list) => keep(list.getEntries()));
    watch.observe({ type: "layout-shift", buffered: true });
    // The shifts measured but not yet handed to the observer.
    window.__takeShifts = () => keep(watch.takeRecords());
  } catch (e) { /* no such API: no shifts are counted */ }
  document.addEventListener("click", (e) => {
    const c = e.target.closest && e.target.closest("button, a[href], [role='button'], input, select, summary");
    if (c) window.__opener = c;
  }, true);
}

// A control or box named as the faults name them: its tag, id or first classes, and its text.
function name(e) {
  if (e && e.nodeType === 3) e = e.parentElement;
  if (!e || !e.tagName) return String(e);
  const t = e.tagName.toLowerCase() + (e.id ? "#" + e.id : e.classList.length ? "." + [...e.classList].slice(0, 2).join(".") : "");
  const text = (e.textContent || e.getAttribute("aria-label") || "").replace(/\s+/g, " ").trim().slice(0, 30);
  return t + (text ? ' "' + text + '"' : "");
}

// The layout shift since `from` (page milliseconds) without the shifts that follow an input, and
// what moved.
const MAX_SHIFT = 0.1;
async function shiftSince(page, from) {
  const got = await page.evaluate(([t0, nameSrc]) => {
    const named = new Function("return " + nameSrc)();
    if (window.__takeShifts) window.__takeShifts();
    const list = window.__shifts.filter((s) => s.at >= t0 && !s.input);
    const moved = [...new Set(list.flatMap((s) => s.nodes.filter(Boolean).map(named)))].slice(0, 3);
    return { score: list.reduce((a, s) => a + s.value, 0), moved };
  }, [from, name.toString()]);
  return got.score > MAX_SHIFT ? ["layout shift " + got.score.toFixed(3) + " (over " + MAX_SHIFT + ") from first paint to loaded: " + got.moved.join(", ")] : [];
}

// Esc on an open dialog, picker or confirm box: it closes, and the focus goes back to the control
// that opened it (or one like it where that one was drawn again), never to nowhere.
async function escFaults(page, boxes) {
  const box = await page.evaluate(([nameSrc, more]) => {
    const named = new Function("return " + nameSrc)();
    const open = [...document.querySelectorAll(["dialog[open], [role='dialog'], [role='alertdialog']", ...more].join(", "))]
      .filter((d) => d.checkVisibility() && d.getBoundingClientRect().height > 0);
    document.querySelectorAll("[data-look-box]").forEach((d) => d.removeAttribute("data-look-box"));
    if (!open.length) return null;
    const d = open[open.length - 1];
    d.setAttribute("data-look-box", "");
    const o = window.__opener;
    window.__openerName = o ? named(o) : null;
    return named(d);
  }, [name.toString(), boxes || []]);
  if (!box) return [];
  await page.keyboard.press("Escape");
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const after = await page.evaluate((nameSrc) => {
    const named = new Function("return " + nameSrc)();
    const d = document.querySelector("[data-look-box]");
    const open = !!d && d.checkVisibility() && !(d.tagName === "DIALOG" && !d.open);
    const a = document.activeElement, o = window.__opener;
    const where = !a || a === document.body ? null : named(a);
    const back = !!o && (a === o || (!o.isConnected && where === window.__openerName));
    return { open, where, back, opener: window.__openerName };
  }, name.toString());
  const out = [];
  if (after.open) out.push("Esc leaves " + box + " open");
  else if (after.opener && !after.back) out.push("Esc closes " + box + " but puts the focus on " + (after.where || "nothing") + ", not on " + after.opener);
  else if (!after.opener && !after.where) out.push("Esc closes " + box + " and the focus goes nowhere");
  return out;
}

// The faults of the view on each screen of the open panel, from its top to its end (what is
// painted over shows only on the screen), with a screenshot of each screen.
async function faultsOf(page, name, rules) {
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
    // JPEG: a quarter of the time of a PNG, and as good for a look by eye.
    await page.screenshot({ path: path.join(SHOTS, name + (steps > 1 ? "-" + (i + 1) : "") + ".jpg"), type: "jpeg", quality: 80 });
    for (const f of await page.evaluate(lookFaults, rules)) found.add(f);
  }
  await scrollTo(0);
  return [...found];
}

// One scene at one size, from the page's load: its steps, the look of its loading state when it
// holds commands (`loads`) until then, the look of the loaded view, the shift between the two and
// Esc on a box it leaves open.
async function lookAt(h, scene, size, first) {
  const { page } = h;
  if (!first) {
    await page.setViewportSize(size);
    await h.reload();
  }
  const faults = [];
  const tag = scene.name + "-" + size.width + "x" + size.height;
  if (scene.go) await scene.go(page);
  let from = 0;
  if (scene.loads || scene.arrive) {
    if (scene.loading) await scene.loading(page);
    await settle(page);
    for (const f of await faultsOf(page, tag + "-loading", { ...RULES, loading: true })) faults.push("while loading: " + f);
    if (scene.checkLoading) for (const f of await scene.checkLoading(page)) faults.push("while loading: " + f);
    from = await page.evaluate(() => performance.now());
    await page.evaluate((list) => list.forEach((c) => window.__mock.release(c)), scene.loads || []);
    if (scene.arrive) await scene.arrive(page);
  }
  if (scene.ready) await scene.ready(page);
  await settle(page);
  faults.push(...await shiftSince(page, from));
  faults.push(...await faultsOf(page, tag, RULES));
  if (scene.check) faults.push(...await scene.check(page));
  faults.push(...await escFaults(page, scene.boxes));
  return faults.map((f) => size.width + " px: " + f);
}

// One test per scene: { name, setup (the mock bridge's), page, sizes, media (answer the media
// host), go and ready (steps in the page), loads and loading (commands held until the loading
// state was looked at, and its step), arrive (the step that brings the data otherwise), check and
// checkLoading (the scene's own faults), boxes (what else counts as a box Esc closes) }. The page
// loads again at each size, so each size is looked at from its first paint.
function lookScenes(scenes) {
  let b;
  test.before(async () => { b = await launch(); });
  test.after(async () => { if (b) await b.close(); });
  for (const scene of scenes) test(`the look of ${scene.name}`, { timeout: 180_000 }, async () => {
    const sizes = scene.sizes || MAIN;
    const setup = scene.loads ? { ...scene.setup, hold: [...(scene.setup.hold || []), ...scene.loads] } : scene.setup;
    const h = await b.open(setup, { page: scene.page, ready: READY[scene.page] || "view", size: sizes[0], reducedMotion: "reduce", clock: false,
      routes: scene.media ? F.mediaHost : undefined, init: watchPage });
    const faults = [];
    for (const [i, size] of sizes.entries()) faults.push(...await lookAt(h, scene, size, i === 0));
    await b.closePage(h);
    assert.deepEqual(faults, []);
  });
}

module.exports = { MAIN, PANEL, OVERLAY, shown, box, overlaps, tab, beyondHeading, drills, lookScenes, lookAt, watchPage, settle };
