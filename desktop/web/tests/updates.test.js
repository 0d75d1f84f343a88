// The update bar and the update block of Ajustes in Chromium against the mock bridge.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { launch, shots, pageTest, tabKey } = require("./browser.js");
const { signedIn, updateView, available } = require("./fixtures.js");

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

const emit = (page, v) => page.evaluate((view) => window.__TVL_SHELL__.emit("tvl://update", view), v);
const barHeight = (page) => page.locator("#update-slot .upd-bar").evaluate((e) => e.getBoundingClientRect().height);
const barText = (page) => page.locator("#update-slot").evaluate((h) => (h.hidden ? null
  : [...h.querySelectorAll(".upd-bar > *")].map((e) => e.textContent.trim()).filter(Boolean).join(" ")));

pageTest("the bar offers a version, key 9 starts it, the download shows its percentage", async () => {
  const h = await b.open({ view: signedIn(), answers: { update_view: [available()] }, hold: ["update_now"] });
  const { page } = h;
  await page.waitForSelector("#update-slot .upd-go");
  assert.equal(await barText(page), "Nova versão 0.1.46 disponível Atualizar agora →");
  // The bar keeps one height through its states, so the rail and the tabs under it stay put.
  const heights = [["with its button", await barHeight(page)]];

  await page.keyboard.press("9");
  assert.equal(await page.evaluate(() => window.__mock.count("update_now")), 1);
  assert.equal(await page.textContent("#update-slot .upd-go"), "Baixando…");
  await page.evaluate(() => window.__mock.resolve("update_now", null));

  const downloading = available({ phase: { kind: "downloading", version: "0.1.46" }, progress: 40,
    bar: { version: "0.1.46", phase: { kind: "downloading", version: "0.1.46" }, hold: null } });
  await emit(page, downloading);
  assert.equal(await barText(page), "Baixando 40%…");
  heights.push(["with its spinner", await barHeight(page)]);
  assert.equal(await page.locator("#update-slot .upd-prog").evaluate((e) => e.style.getPropertyValue("--p")), "40%");
  await emit(page, { ...downloading, progress: null });
  assert.equal(await barText(page), "Baixando…");
  assert.equal(await page.locator("#update-slot .upd-prog").count(), 0);

  // An error in available retries the download; a failing command shows the page's own text.
  await emit(page, available({ error: "Não deu pra baixar a v0.1.46" }));
  assert.equal(await barText(page), "Não deu pra baixar a v0.1.46 Tentar de novo →");
  assert.equal(await page.locator("#update-slot .upd-bar.err").count(), 1);
  heights.push(["failed", await barHeight(page)]);
  await page.screenshot({ path: path.join(shots(), "update-bar-error.png") });
  await emit(page, updateView({ justUpdated: true, current: "0.1.46" }));
  assert.equal(await barText(page), "Atualizado pra v0.1.46 OK");
  heights.push(["as the note after an update", await barHeight(page)]);
  for (const [state, height] of heights) assert.equal(height, heights[0][1], "the bar " + state);
  await b.closePage(h);
});

pageTest("automatic updates: no bar, the settings row tells the state, the note after an update", async () => {
  const h = await b.open({ view: signedIn(), answers: { update_view: [updateView({ justUpdated: true, current: "0.1.46" })] } },
    { reducedMotion: "reduce", clock: false });
  const { page } = h;
  await page.waitForSelector("#update-slot .upd-bar.note");
  assert.equal(await barText(page), "Atualizado pra v0.1.46 OK");
  await page.keyboard.press(await tabKey(page, "config"));
  await page.waitForSelector("#settings-list .upd-row");
  assert.equal(await page.locator("#opt-auto-update").isChecked(), true);
  assert.equal(await page.textContent("#settings-list .upd-state"), "Versão 0.1.46 · atualizado");
  assert.equal(await page.textContent("#settings-list .upd-row .upd-link"), "procurar atualização");
  await page.screenshot({ path: path.join(shots(), "update-note-ajustes.png") });

  await page.click("#update-slot .upd-link");
  assert.equal(await barText(page), null);
  await emit(page, updateView({ justUpdated: true, current: "0.1.46", phase: { kind: "downloading", version: "0.1.47" }, progress: 10 }));
  assert.equal(await barText(page), null);  // closed for this page load; downloading by itself
  assert.equal(await page.textContent("#settings-list .upd-state"), "Baixando 10%…");

  await page.click("#settings-list .upd-switch");
  assert.deepEqual(await page.evaluate(() => window.__mock.of("set_auto_update")), [{ on: false }]);
  await b.closePage(h);
});

pageTest("a waiting click stays through a repeated view and ends on a different one", async () => {
  const h = await b.open({ view: signedIn(), answers: { update_view: [updateView({ autoUpdate: false })] } });
  const { page } = h;
  await page.keyboard.press(await tabKey(page, "config"));
  await page.waitForSelector("#settings-list .upd-link");
  await page.click("#settings-list .upd-link");
  assert.equal(await page.evaluate(() => window.__mock.count("check_updates")), 1);
  await emit(page, updateView({ autoUpdate: false }));
  assert.equal(await barText(page), "Procurando…");
  await emit(page, updateView({ autoUpdate: false, phase: { kind: "checking" } }));
  assert.equal(await page.textContent("#settings-list .upd-state"), "Procurando…");
  await emit(page, updateView({ autoUpdate: false }));
  assert.equal(await barText(page), null);
  await b.closePage(h);
});

pageTest("Atualizações says it is reading the updater, and a read that fails gives its reason with a retry", async () => {
  const h = await b.open({ view: signedIn(), hold: ["update_view"], answers: { update_view: [{ error: "updater not running" }, updateView()] } });
  const { page } = h;
  await page.keyboard.press(await tabKey(page, "config"));
  await page.waitForSelector("#settings-list .upd-row");
  assert.equal(await page.textContent("#settings-list .upd-state"), "Lendo as atualizações…");
  assert.equal(await page.getAttribute("#settings-list .upd-row", "aria-busy"), "true");
  assert.equal(await page.locator("#opt-auto-update").isDisabled(), true);

  await page.evaluate(() => window.__mock.release("update_view"));
  await page.waitForSelector("#settings-list .upd-row.err");
  assert.equal(await page.textContent("#settings-list .upd-state"), "Não deu pra ler as atualizações: updater not running");
  await page.click("#settings-list .upd-row .upd-check");
  await page.waitForFunction(() => document.querySelector("#settings-list .upd-state").textContent === "Versão 0.1.45 · atualizado");
  assert.equal(await page.evaluate(() => window.__mock.count("update_view")), 2);
  assert.equal(await page.locator("#opt-auto-update").isDisabled(), false);
  await b.closePage(h);
});
