// The Coach tab and the post-game panel in Chromium against the mock bridge, on the fake clock.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { launch, shots, pageTest } = require("./browser.js");
const { signedIn, CHIPS, GRADES } = require("./fixtures.js");

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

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

// Starts a chip's question with coach_ask held and answers the channel's first events.
async function asking(h, events) {
  const { page } = h;
  await showCoach(page);
  await frames(page);
  await page.waitForSelector("#panel-coach .coach-chip[data-chip=c1]");
  await page.click("#panel-coach .coach-chip[data-chip=c1]");
  await page.waitForFunction(() => window.__mock.count("coach_ask") === 1);
  const [ask] = await h.calls("coach_ask");
  await page.evaluate(([id, list]) => list.forEach((m) => window.__mock.send(id, m)), [ask.onEvent.channel, events]);
  return ask.onEvent.channel;
}
const START = { event: "start", data: { turnId: "tu-1", threadId: "th-1" } };

pageTest("a new answer on another tab puts the dot on the Coach rail item until the tab is opened", async () => {
  const h = await b.open(bridgeSetup({ hold: ["coach_ask"] }));
  const { page } = h;
  const channel = await asking(h, [START]);
  await page.evaluate(() => TVL.showTab("home"));
  const dot = () => page.evaluate(() => { const d = document.querySelector("#tab-coach .rail-dot"); return !!d && !d.hidden; });
  assert.equal(await dot(), false);
  await page.evaluate((id) => {
    window.__mock.send(id, { event: "answer", data: { answer: { lead: "Você morreu sem visão." } } });
    window.__mock.send(id, { event: "done", data: {} });
    window.__mock.resolve("coach_ask", null);
  }, channel);
  await frames(page);
  assert.equal(await dot(), true);
  // The next main views keep it: after a change event, the 15-second view, and a rail rebuilt
  // by a tab that registers late.
  const steps = [
    () => page.evaluate(() => window.__mock.emit("tvl://changed")),
    () => page.clock.runFor(15000),
    () => page.evaluate(() => { TVL.registerTab({ id: "later", label: "Depois", order: 7, icon: "", render: () => {} }); window.__mock.emit("tvl://changed"); })
  ];
  for (const [i, step] of steps.entries()) {
    const views = await page.evaluate(() => window.__mock.count("view"));
    await step();
    await page.waitForFunction((n) => window.__mock.count("view") > n, views);
    await frames(page);
    assert.equal(await dot(), true, "after step " + i);
  }
  await page.evaluate(() => TVL.showTab("coach"));
  assert.equal(await dot(), false);
  await b.closePage(h);
});

pageTest("a streamed answer grows on screen a sixth of what it lacks each frame, at least two characters; whole under reduced motion", async () => {
  const lead = "Você morreu três vezes no rio sem visão, sempre pelo mesmo lado.";  // 64 characters
  assert.equal(lead.length, 64);
  const delta = { event: "delta", data: { part: "lead", text: lead } };
  const shown = (page) => page.evaluate(() => { const p = document.querySelector("#panel-coach .is-growing .coach-lead"); return p ? p.textContent.length : 0; });

  const h = await b.open(bridgeSetup({ hold: ["coach_ask"] }));
  await asking(h, [START, delta]);
  const seen = [];
  for (let i = 0; i < 16; i++) {
    await h.page.clock.runFor(16);
    seen.push(await shown(h.page));
  }
  // 64 lacking: 11 more, then 9, 8, 6 … and never fewer than 2 at the end.
  assert.deepEqual(seen.filter((n, i) => n !== seen[i - 1]), [11, 20, 28, 34, 39, 44, 48, 51, 54, 56, 58, 60, 62, 64]);
  assert.equal(await h.page.textContent("#panel-coach .is-growing .coach-lead"), lead);
  await b.closePage(h);

  const still = await b.open(bridgeSetup({ hold: ["coach_ask"] }), { reducedMotion: "reduce" });
  await asking(still, [START, delta]);
  await still.page.clock.runFor(16);
  assert.equal(await shown(still.page), lead.length);
  await b.closePage(still);
});

pageTest("on a narrow strip the deaths timeline prints fewer times", async () => {
  // Deaths a tenth of the strip apart: every time is printed on a wide strip; a strip of 520 px
  // or less keeps a time only 0.14 of the strip after the last one it kept.
  const deaths = [200, 400, 600, 800].map((t, i) => ({ id: "d" + i, t, verdict: "ruim" }));
  const answer = { lead: "Quatro mortes.", blocks: [{ type: "deaths_timeline", duration_s: 2000, deaths }] };
  const setup = bridgeSetup({ answers: { coach_threads: [{ threads: [{ id: "th-1" }] }],
    coach_thread: [{ turns: [{ id: "t1", question: "Por que morri?", state: "answered", answer, at: "x" }] }] } });
  const times = (page) => page.locator("#panel-coach .dt-time").evaluateAll((els) => els.filter((e) => e.checkVisibility()).map((e) => e.textContent));
  const h = await b.open(setup, { size: { width: 1280, height: 900 } });
  const { page } = h;
  await showCoach(page);
  await frames(page);
  await page.waitForSelector("#panel-coach .dt-strip");
  assert.deepEqual(await times(page), ["3:20", "6:40", "10:00", "13:20"]);
  await page.setViewportSize({ width: 420, height: 720 });
  await page.waitForFunction(() => document.querySelector("#panel-coach .dt-strip").getBoundingClientRect().width <= 520);
  assert.deepEqual(await times(page), ["3:20", "10:00"]);
  await b.closePage(h);
});
