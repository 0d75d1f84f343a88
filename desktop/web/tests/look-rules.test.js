// Each rule of the look test against a small page made to break it (tests/fixtures/look-breaks)
// and the same page built as the rule wants it: the rule finds its fault in the first and nothing
// in the second, through the same runner that looks at the program's pages.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { launch } = require("./browser.js");
const { lookAt, watchPage } = require("./look-run.js");

const SIZE = { width: 1100, height: 720 };
const CASES = [
  { rule: "focus", finds: [/^focus ring cut: .*"Entrar" \[by its own clip-path\]/, /^no focus ring: .*"Voltar"/] },
  { rule: "dialog", ready: (page) => page.click("text=Abrir"), finds: [/^dialog cut by the window: .*\[top and bottom/] },
  { rule: "dialog-scroll", ready: (page) => page.click("text=Abrir"), finds: [/^dialog scrolls: .*px hidden\]/] },
  { rule: "shift", loads: ["late"], ready: (page) => page.waitForSelector(".panel-part"), finds: [/^layout shift [\d.]+ \(over 0\.1\)/] },
  { rule: "esc", ready: (page) => page.click("text=Começar"), finds: [/^Esc leaves div\.box "Voltar" open/] },
  { rule: "loading", loads: ["late"], ready: (page) => page.waitForFunction(() => /Seis/.test(document.body.textContent)),
    finds: [/^while loading: an empty state while loading/, /^while loading: a count of zero while loading/] }
];

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

for (const c of CASES) test(`the rule of ${c.rule} finds the page made to break it, and nothing once it is kept`, { timeout: 60_000 }, async () => {
  for (const kept of [false, true]) {
    const page = "tests/fixtures/look-breaks.html?rule=" + c.rule + (kept ? "&kept" : "");
    const scene = { name: "rule-" + c.rule + (kept ? "-kept" : ""), loads: c.loads, ready: c.ready };
    const h = await b.open({ hold: c.loads || [] }, { page, size: SIZE, reducedMotion: "reduce", clock: false, init: watchPage });
    const faults = (await lookAt(h, scene, SIZE, true)).map((f) => f.replace(/^\d+ px: /, ""));
    await b.closePage(h);
    for (const want of c.finds) {
      const hits = faults.filter((f) => want.test(f));
      if (kept) assert.deepEqual(hits, [], "kept: " + want);
      else assert.ok(hits.length, "broken: no fault like " + want + " in " + JSON.stringify(faults));
    }
  }
});
