// The Drills tab in Chromium against the mock bridge, on Playwright's fake clock.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { launch, shots, pageTest } = require("./browser.js");
const { signedIn, DRILLS: LIST, drillsView } = require("./fixtures.js");

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

async function openDrills(view) {
  const h = await b.open({ view: signedIn(), answers: { drills_view: [view] } });
  // The tab's number key follows its place on the rail (4 once every tab before it is there).
  const key = await h.page.evaluate(() => [...document.querySelectorAll("#rail [role=tab], #rail button")]
    .filter((x) => x.id && x.id.startsWith("tab-")).findIndex((x) => x.id === "tab-drills") + 1);
  assert.ok(key >= 3 && key <= 4);
  await h.page.keyboard.press(String(key));
  await h.page.waitForSelector("#panel-drills li.mcard.drill");
  return h;
}

pageTest("key 4 shows the drills, four cards as text, and the start call carries the entry and the champion", async () => {
  const h = await openDrills(drillsView());
  const { page } = h;
  assert.equal(await page.evaluate(() => TVL.activeTab()), "drills");
  assert.equal(await page.locator("#panel-drills li.mcard.drill").count(), 4);
  assert.equal(await page.textContent("#panel-drills li:nth-child(4) b"), "Ahri: <b>Charm</b>");
  assert.equal(await page.textContent("#panel-drills li:first-child .best"), "recorde 41 CS");
  assert.deepEqual(await page.$$eval("#panel-drills .drill-icon", (xs) => xs.map((x) => x.textContent)), ["CS", "CS", "🌿", "⚡"]);
  await page.click("#panel-drills li:nth-child(4) .go-btn");
  assert.equal(await page.inputValue(".drill-champ"), "103");
  await page.screenshot({ path: path.join(shots(), "drills-picker.png") });
  await page.click("text=Abrir o Modo de Treino →");
  await page.waitForFunction(() => window.__mock.count("drills_start") === 1);
  assert.deepEqual(await h.calls("drills_start"), [{ drill: LIST[3], championId: 103 }]);
  const views = await page.evaluate(() => window.__mock.count("drills_view"));
  await page.clock.runFor(2000);
  assert.ok(await page.evaluate(() => window.__mock.count("drills_view")) >= views + 2);
  assert.ok(await page.evaluate(() => window.__mock.count("drills_seen")) >= 2);
  await b.closePage(h);
});

pageTest("another lobby asks to leave, and the busy launch disables the start buttons", async () => {
  const h = await openDrills(drillsView({ launch: { state: "confirmLeave" }, live: { state: "waiting" }, current: LIST[0] }));
  const { page } = h;
  await page.waitForSelector(".drill-live .launch.confirmleave");
  assert.equal(await page.textContent(".drill-live .launch"), "Você está em outro lobby. Sair dele e abrir o Modo de Treino?");
  assert.equal(await page.locator("#panel-drills .go-btn:disabled").count(), 4);
  await page.click("text=Sair e abrir →");
  await page.waitForFunction(() => window.__mock.count("drills_confirm_leave") === 1);
  await page.screenshot({ path: path.join(shots(), "drills-confirm-leave.png") });
  await b.closePage(h);
});

pageTest("results: jungle 119.6 shows 2:00 and a status other than counted says não conta", async () => {
  const cases = [
    { shown: { kind: "jungle", clearS: 119.6, ok: true }, stored: { status: "late" }, big: "2:00", note: true },
    { shown: { kind: "jungle", clearS: 95, ok: false }, stored: { status: "counted" }, big: "1:35", note: false },
    { shown: { kind: "jungle", clearS: null, ok: false }, stored: null, big: "clear incompleto", note: false },
    { shown: { kind: "farm", cs: 41, ok: true }, stored: null, big: "41 CS", note: false }
  ];
  for (const c of cases) {
    const h = await openDrills(drillsView({ result: { shown: c.shown, stored: c.stored } }));
    const { page } = h;
    await page.waitForSelector(".drill-now.done");
    assert.equal(await page.textContent(".drill-now.done .big"), c.big);
    assert.equal(await page.locator(".drill-now.done .nocount").count(), c.note ? 1 : 0);
    if (c.note) {
      assert.equal(await page.textContent(".drill-now.done .nocount"), "não conta");
      await page.screenshot({ path: path.join(shots(), "drills-result.png") });
    }
    await b.closePage(h);
  }
});

pageTest("a running combo drill whose keys are lost shows the note under its headline, in the warning colour", async () => {
  const note = "As teclas não estão chegando: os combos deste treino não contam.";
  const live = { state: "running", headline: "0/10 combos certos", progress: 0, note };
  const h = await openDrills(drillsView({ launch: { state: "inDrill" }, live, current: LIST[3] }));
  const { page } = h;
  await page.waitForSelector(".drill-now .keys-lost");
  assert.equal(await page.textContent(".drill-now .keys-lost"), note);
  const colour = await page.evaluate(() => getComputedStyle(document.querySelector(".drill-now .keys-lost")).color);
  const lamp = await page.evaluate(() => {
    const probe = document.createElement("i");
    probe.style.color = "var(--lamp)";
    document.body.appendChild(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  });
  assert.equal(colour, lamp);
  await page.screenshot({ path: path.join(shots(), "drills-keys-lost.png") });
  await b.closePage(h);
});
