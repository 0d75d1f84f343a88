// Chromium for the page tests: Debian's headless build of it through playwright-core, one per
// test file, a fresh context per test, and every page error or console error collected as a failure.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const server = require("./server.js");

// The headless shell draws the pages as the full browser does, with its text unhinted as the full
// browser lays it out here, at a little over half of the full browser's processor time.
const CHROMIUM = "/usr/bin/chromium-headless-shell";
const ARGS = ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--disable-quic", "--font-render-hinting=none"];

async function launch() {
  const site = await server.start();
  // launch() gives the browser a fresh temporary profile folder and removes it on close.
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
  const opened = [];

  // Opens index.html (or opts.page) with the mock bridge set up and waits for its first call of
  // opts.ready ("view" by default); the page's clock is Playwright's fake one unless opts.clock is
  // false; opts.init runs in the page before its own scripts, at every load.
  async function open(setup = {}, opts = {}) {
    const context = await browser.newContext({
      viewport: opts.size || { width: 700, height: 980 },
      locale: opts.locale || "pt-BR",
      reducedMotion: opts.reducedMotion || "no-preference",
      serviceWorkers: "block"
    });
    // Routes the test answers itself (the site's media host) are in place before the page asks.
    if (opts.routes) await opts.routes(context);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push("page error: " + e.message));
    page.on("console", (m) => { if (m.type() === "error") errors.push("console error: " + m.text()); });
    if (opts.storage) {
      await page.addInitScript((s) => { for (const k of Object.keys(s)) localStorage.setItem(k, s[k]); }, opts.storage);
    }
    await page.addInitScript((s) => { window.__TVL_MOCK_SETUP__ = s; }, setup);
    if (opts.init) await page.addInitScript(opts.init);
    if (opts.clock !== false) {
      // The page's time stands still unless a test moves it.
      // The installed clock runs until it is paused: the pause lies far enough ahead for a loaded
      // machine (a pause in its past fails).
      const t0 = new Date("2026-03-02T18:00:00Z").getTime();
      await page.clock.install({ time: t0 });
      await page.clock.pauseAt(t0 + 10_000);
    }
    await page.goto(site.url + (opts.page || ""));
    const ready = () => page.waitForFunction((c) => window.__mock && window.__mock.count(c) > 0, opts.ready || "view");
    await ready();
    const handle = { page, context, errors, calls: (command) => page.evaluate((c) => window.__mock.of(c), command),
      // Loads the page again, mock bridge and init script afresh, in the same context.
      reload: async () => { await page.reload(); await ready(); } };
    opened.push(handle);
    return handle;
  }

  async function closePage(handle) {
    await handle.context.close();
    assert.deepEqual(handle.errors, [], "the page logged errors");
  }

  async function close() {
    await browser.close();
    await site.close();
  }

  return { open, closePage, close, url: site.url };
}

// The folder of the page tests' screenshots (ignored by git), made when first asked for.
function shots(sub = "") {
  const dir = path.join(__dirname, "screenshots", sub);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// A page test that hangs fails after a minute instead of stalling the run.
const pageTest = (name, fn) => test(name, { timeout: 60_000 }, fn);

// The number key of a tab: its place on the rail, which moves as tabs land.
const tabKey = (page, id) => page.evaluate((t) => String([...document.querySelectorAll("#rail .rail-btn")].findIndex((b) => b.id === "tab-" + t) + 1), id);

module.exports = { launch, shots, pageTest, tabKey };
