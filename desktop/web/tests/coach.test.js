// The Coach tab and the post-game panel in Chromium against the mock bridge, on the fake clock.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch } = require("./browser.js");
const { signedIn } = require("./fixtures.js");

const pageTest = (name, fn) => test(name, { timeout: 60_000 }, fn);
const shots = () => { const d = path.join(__dirname, "screenshots"); fs.mkdirSync(d, { recursive: true }); return d; };

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

const CHIPS = { greet: "Oi, Lumen!", chips: [{ id: "c1", q: "Por que morri?", area: "mapa" }, { id: "c2", q: "E a lane?" }] };
const GRADES = {
  state: "ready", set: "gold",
  view: { overall: 6.4, vs: "vs Ouro", tiles: [
    { area: "lane", label: "Lane", grade: 7.2, fact: "CS 7,8/min" }, { area: "mapa", label: "Mapa", grade: 3.1, fact: "Tempo morto: 22%" },
    { area: "mecanica", label: "Mecânica", grade: 6.0 }, { area: "lutas", label: "Lutas", state: "replay", grade: null },
    { area: "decisoes", label: "Decisões", grade: 5.5 }, { area: "build", label: "Build", grade: 6.8 }] }
};
const bridgeSetup = (extra = {}) => ({
  view: signedIn(extra.view || {}),
  answers: { coach_chips: [CHIPS], coach_threads: [{ threads: [] }], coach_saved: [null], match_grades: [null], ...(extra.answers || {}) },
  hold: extra.hold || []
});
const showCoach = (page) => page.evaluate(() => TVL.showTab("coach"));
const frames = (page, ms = 100) => page.clock.runFor(ms);

pageTest("a long question sends its first 280 characters; stopping before start cancels once start arrives", async () => {
  const h = await b.open(bridgeSetup({ hold: ["coach_ask"] }));
  const { page } = h;
  await showCoach(page);
  await frames(page);
  await page.waitForSelector("#panel-coach .coach-chip");
  await page.fill("#panel-coach .coach-input", "x".repeat(300));
  await page.press("#panel-coach .coach-input", "Enter");
  const [ask] = await h.calls("coach_ask");
  assert.equal(ask.request.question.length, 280);
  assert.deepEqual(Object.keys(ask.request).sort(), ["clientId", "locale", "match", "question"]);
  assert.equal(ask.request.match, "BR1_3001700009");
  await frames(page);
  assert.equal(await page.textContent("#panel-coach .coach-send"), "Parar");
  await page.press("#panel-coach .coach-input", "Escape");
  await frames(page);
  assert.equal(await page.textContent("#panel-coach .coach-fail"), "Você parou a resposta.");
  assert.equal((await h.calls("coach_cancel")).length, 0);
  await page.evaluate((id) => window.__mock.send(id, { event: "start", data: { turnId: "tu-1", threadId: "th-1" } }), ask.onEvent.channel);
  await frames(page);
  assert.deepEqual(await h.calls("coach_cancel"), [{ turnId: "tu-1" }]);
  await page.evaluate(() => window.__mock.resolve("coach_ask", null));
  await frames(page);
  assert.ok((await h.calls("coach_save")).length >= 1);
  await b.closePage(h);
});

pageTest("a refused question shows its rate-limit line; the input comes back", async () => {
  const err = JSON.stringify({ code: "rate_limited", message: "", retryAfterS: 90, status: 429 });
  const h = await b.open(bridgeSetup({ answers: { coach_ask: [{ error: err }] } }));
  const { page } = h;
  await showCoach(page);
  await frames(page);
  await page.waitForSelector("#panel-coach .coach-chip");
  await page.click("#panel-coach .coach-chip[data-chip=c1]");
  await frames(page);
  assert.equal(await page.textContent("#panel-coach .coach-fail"), "Muitas perguntas seguidas. Dá pra perguntar de novo em 2 min.");
  await b.closePage(h);
});

pageTest("in a game the coach is closed; ChampSelect leaves it open", async () => {
  for (const [client, closed] of [["InProgress", true], ["ChampSelect", false]]) {
    const h = await b.open(bridgeSetup({ view: { status: { client } } }));
    const { page } = h;
    await showCoach(page);
    await frames(page);
    const title = await page.locator("#panel-coach .coach-empty h2").allTextContents();
    assert.equal(title.includes("Volta depois da partida"), closed, client);
    assert.equal(await page.isVisible("#panel-coach .coach-bar"), !closed, client);
    if (closed) assert.equal(await page.textContent("#panel-coach .coach-corner"), "Em partida");
    await b.closePage(h);
  }
});

pageTest("a draft stays with its match and comes back when the match is opened again", async () => {
  const h = await b.open(bridgeSetup());
  const { page } = h;
  await showCoach(page);
  await frames(page);
  await page.fill("#panel-coach .coach-input", "e o dragão?");
  await page.clock.runFor(300);
  assert.equal(await page.evaluate(() => localStorage.getItem("tvl.coach.draft.BR1_3001700009")), "e o dragão?");
  await page.fill("#panel-coach .coach-input", "");
  await page.selectOption("#panel-coach .coach-select", "BR1_3001700008");
  await frames(page);
  await page.selectOption("#panel-coach .coach-select", "BR1_3001700009");
  await frames(page);
  assert.equal(await page.inputValue("#panel-coach .coach-input"), "e o dragão?");
  await b.closePage(h);
});

pageTest("the development transport streams an answer card; screenshots of the tab", async () => {
  const h = await b.open({ view: signedIn() }, { storage: { "tvl.coach.mock": "1" }, reducedMotion: "reduce", clock: false });
  const { page } = h;
  await page.evaluate(() => TVL.showTab("coach"));
  await page.waitForSelector("#panel-coach .coach-corner:text('Demonstração')");
  await page.evaluate(() => TVL.coach.open("BR1_1001"));
  await page.waitForSelector("#panel-coach .coach-chip[data-chip=c1]");
  await page.click("#panel-coach .coach-chip[data-chip=c1]");
  await page.waitForSelector("#panel-coach .coach-card .dt-strip", { timeout: 15000 });
  assert.match(await page.textContent("#panel-coach .coach-card"), /De onde vem/);
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(shots(), "coach-700x980.png") });
  await b.closePage(h);
});

pageTest("the coach's clips come from the Clipes tab: its match list for the posters, its player for a slide", async () => {
  const media = "https://media.tovrel.test/";
  const list = { clips: [{ id: "clip-1", matchId: "BR1_1001", kind: "death", champion: "Jinx", startS: 410, endS: 430, durationS: 20,
    thumbnailUrl: media + "clip-1.svg", playbackUrl: media + "clip-1.mp4", moments: [] }], matches: [], next: null };
  const h = await b.open({ view: signedIn(), answers: { cloud_clips: [list] } },
    { storage: { "tvl.coach.mock": "1" }, reducedMotion: "reduce", clock: false });
  const { page } = h;
  await h.context.route(media + "**", (r) => /\.svg$/.test(r.request().url())
    ? r.fulfill({ contentType: "image/svg+xml", body: '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"/>' })
    : r.fulfill({ status: 200, contentType: "video/mp4", body: "" }));
  await page.evaluate(() => TVL.showTab("coach"));
  await page.waitForSelector("#panel-coach .coach-corner:text('Demonstração')");
  await page.evaluate(() => TVL.coach.open("BR1_1001"));
  await page.waitForFunction(() => window.__mock.of("cloud_clips").some((c) => c.query.match === "BR1_1001"));
  await page.waitForSelector("#panel-coach .coach-chip[data-chip=c1]");
  await page.click("#panel-coach .coach-chip[data-chip=c1]");
  await page.waitForSelector('#panel-coach .ca-slide[data-clip="clip-1"]', { timeout: 15000 });
  await page.click('#panel-coach .ca-slide[data-clip="clip-1"]');
  await page.waitForSelector("dialog.clip-player[open]");
  assert.equal(await page.getAttribute(".cp-video", "src"), media + "clip-1.mp4");
  assert.deepEqual(await h.calls("open_site"), []);
  await page.keyboard.press("Escape");
  await b.closePage(h);
});

pageTest("the post-game panel draws the newest game's grades with the coach bubble; a grades event fetches again", async () => {
  const h = await b.open(bridgeSetup({ answers: { match_grades: [null, GRADES] } }), { reducedMotion: "reduce" });
  const { page } = h;
  await page.evaluate(() => TVL.showTab("matches"));
  await frames(page);
  assert.equal(await page.locator("#postgame .notas").count(), 0);
  await page.evaluate(() => window.__mock.emit("tvl://grades", "BR1_3001700009"));
  await frames(page);
  await page.waitForSelector("#postgame .notas .coach-post");
  assert.equal((await h.calls("match_grades")).length, 2);
  assert.match(await page.textContent("#postgame .nt-focus"), /Mapa foi sua nota mais baixa: 3,1 · Tempo morto: 22%/);
  assert.match(await page.textContent("#postgame .coach-post"), /Oi, Lumen!/);
  await page.screenshot({ path: path.join(shots(), "postgame-700x980.png"), fullPage: false });
  await page.click("#postgame .coach-ask");
  await frames(page);
  assert.equal(await page.evaluate(() => TVL.activeTab()), "coach");
  await b.closePage(h);
});
