// The Clipes tab in Chromium against the mock bridge, on Playwright's fake clock; the site's
// media host is answered by the test itself, so nothing leaves the machine.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { launch, shots, pageTest } = require("./browser.js");
const { signedIn, MEDIA, clip, CLIPS, CLIP_LIST: LIST, mediaHost } = require("./fixtures.js");

let b;
test.before(async () => { b = await launch(); });
test.after(async () => { if (b) await b.close(); });

async function openClips(answers, hold) {
  const h = await b.open({ view: signedIn(), answers, hold });
  await mediaHost(h);
  const key = await h.page.evaluate(() => String([...document.querySelectorAll("#rail .rail-btn")].findIndex((x) => x.id === "tab-clips") + 1));
  assert.equal(key, "3");
  await h.page.keyboard.press(key);
  return h;
}

const cards = (page) => page.locator("#panel-clips .clip-card").evaluateAll((els) => els.map((e) => [
  e.querySelector(".clip-pic").getAttribute("aria-label"), e.querySelector(".clip-len").textContent,
  e.querySelector(".clip-kind").textContent, e.querySelector(".clip-when").textContent]));

pageTest("the grid shows cards as text, the filters send their query, a failed load shows the note", async () => {
  const h = await openClips({ cloud_clips: [LIST] }, []);
  const { page } = h;
  await page.waitForSelector("#panel-clips .clip-card");
  assert.equal(await page.title(), "Clipes · Tovrel");
  assert.deepEqual(await cards(page), [
    ["Assistir Kill de Jinx", "0:20", "Kill · Jinx", "1:15 na partida · vs Thresh, Lux, Yasuo"],
    ["Assistir Morte de Jinx", "0:20", "Morte · Jinx", "5:10 na partida · vs Thresh, Lux, Yasuo"],
    ["Assistir Objetivo de ", "0:30", "Objetivo", "10:00 na partida"],
    ["Assistir <b>odd</b> de Jinx", "0:20", "<b>odd</b> · Jinx", "15:00 na partida · vs Thresh, Lux, Yasuo"],
    ["Assistir Assist de Jinx", "0:20", "Assist · Jinx", "20:10 na partida · vs Thresh, Lux, Yasuo"]
  ]);
  assert.equal(await page.locator("#panel-clips b").count(), 5, "a site text never becomes markup");
  assert.deepEqual(await page.locator("#panel-clips select option").allTextContents(),
    ["Todas as partidas", "Jinx · V · 2 clipes", "BR1_3001700008 · D · 1 clipe"]);
  await page.waitForFunction(() => [...document.querySelectorAll(".clip-pic img")].every((i) => i.complete && i.naturalWidth > 0));
  await page.screenshot({ path: path.join(shots(), "clips-grid.png") });
  // The first main view loads the list, opening the tab loads it again; the coach asks through
  // the tab for the clips of the match it opened.
  const first = await h.calls("cloud_clips");
  assert.equal(first.length, 3);
  const all = JSON.stringify({ query: { match: null, kind: null, cursor: null } });
  assert.equal(first.filter((c) => JSON.stringify(c) === all).length, 2);
  assert.ok(first.some((c) => JSON.stringify(c) === JSON.stringify({ query: { match: "BR1_3001700009", kind: null, cursor: null } })));

  // A kind is pressed at once; the list keeps the old clips until its own load answers.
  await page.evaluate(() => window.__mock.answer("cloud_clips", [{ error: "signed out" }]));
  await page.click("#panel-clips [data-kind=death]");
  await page.waitForFunction(() => window.__mock.count("cloud_clips") === 4);
  assert.deepEqual(await page.locator(".clips-kinds button").evaluateAll((els) => els.map((e) => e.textContent + ":" + e.getAttribute("aria-pressed"))),
    ["Todos:false", "Kills:false", "Mortes:true", "Objetivos:false", "Assists:false"]);
  assert.equal(await page.locator("#panel-clips .clip-card").count(), 5, "a failed load keeps the cards");
  assert.equal(await page.isVisible(".clips-note"), false);

  await page.evaluate(() => window.__mock.answer("cloud_clips", [{ clips: [], matches: [] }, { error: "signed out" }]));
  await page.selectOption("#panel-clips select", "BR1_3001700009");
  await page.waitForSelector(".clips-empty");
  assert.equal(await page.textContent(".clips-empty .empty-title"), "seus lances aqui");
  await page.click("#panel-clips [data-kind='']");
  await page.waitForFunction(() => window.__mock.count("cloud_clips") === 6);
  assert.equal(await page.textContent(".clips-note"), "Não foi possível carregar seus clipes.");
  assert.deepEqual((await h.calls("cloud_clips")).slice(3), [
    { query: { match: null, kind: "death", cursor: null } },
    { query: { match: "BR1_3001700009", kind: "death", cursor: null } },
    { query: { match: "BR1_3001700009", kind: null, cursor: null } }
  ]);

  // Renders within 60 s of a load do not reload, unless a shown link is about to expire.
  const views = await page.evaluate(() => window.__mock.count("view"));
  await page.evaluate(() => window.__mock.emit("tvl://changed", null));
  await page.waitForFunction((n) => window.__mock.count("view") > n, views);
  assert.equal(await page.evaluate(() => window.__mock.count("cloud_clips")), 6);
  await b.closePage(h);

  const soon = { clips: [clip(1, "kill", "Jinx", 60, { expiresAt: "2026-03-02T18:04:00Z" })], matches: [] };
  const h2 = await openClips({ cloud_clips: [soon] }, []);
  await h2.page.waitForSelector("#panel-clips .clip-card");
  const before = await h2.page.evaluate(() => window.__mock.count("cloud_clips"));
  await h2.page.evaluate(() => window.__mock.emit("tvl://changed", null));
  await h2.page.waitForFunction((n) => window.__mock.count("cloud_clips") > n, before);
  await b.closePage(h2);
});

pageTest("delete takes the card out and undo puts it back in its place; a refused undo says so", async () => {
  const h = await openClips({ cloud_clips: [LIST], restore_clip: [true, false] }, []);
  const { page } = h;
  await page.waitForSelector("#panel-clips .clip-card");
  const ids = () => page.locator("#panel-clips .clip-card").evaluateAll((els) => els.map((e) => e.dataset.id));

  await page.click("#panel-clips .clip-card:nth-child(3) .clip-del");
  await page.waitForFunction(() => document.querySelectorAll("#panel-clips .clip-card").length === 4);
  assert.deepEqual(await h.calls("delete_clip"), [{ id: "c3", local: false }]);
  assert.equal(await page.textContent("#undo-toast span"), "Clipe apagado");
  assert.equal(await page.getAttribute("#undo-toast", "role"), "status");
  await page.click("#undo-toast button");
  await page.waitForFunction(() => document.querySelectorAll("#panel-clips .clip-card").length === 5);
  assert.deepEqual(await ids(), ["c1", "c2", "c3", "c4", "c5"]);
  assert.deepEqual(await h.calls("restore_clip"), [{ id: "c3", local: false }]);
  assert.equal(await page.textContent("#undo-toast button"), "Voltou");
  await page.clock.runFor(1500);
  assert.equal(await page.isVisible("#undo-toast"), false);

  // The second undo is refused: the clip stays out and the button says it.
  await page.click("#panel-clips .clip-card:nth-child(1) .clip-del");
  await page.waitForFunction(() => document.querySelectorAll("#panel-clips .clip-card").length === 4);
  await page.click("#undo-toast button");
  await page.waitForFunction(() => document.querySelector("#undo-toast button").textContent === "Não deu pra desfazer");
  assert.deepEqual(await ids(), ["c2", "c3", "c4", "c5"]);

  // A failed delete keeps the card and leaves the error on its button; the toast hides after 5 s.
  await page.evaluate(() => window.__mock.answer("delete_clip", [{ error: "offline" }]));
  await page.click("#panel-clips .clip-card:nth-child(1) .clip-del");
  await page.waitForFunction(() => document.querySelector("#panel-clips .clip-card .clip-del").textContent === "Não deu pra apagar · Tentar de novo");
  assert.deepEqual(await ids(), ["c2", "c3", "c4", "c5"]);
  await b.closePage(h);
});

pageTest("the player walks the clips with its keys, leaves number keys alone and stops streaming on close", async () => {
  const h = await openClips({ cloud_clips: [LIST] }, []);
  const { page } = h;
  await page.waitForSelector("#panel-clips .clip-card");
  await page.click("#panel-clips .clip-card:nth-child(2) .clip-pic");
  await page.waitForSelector("dialog.clip-player[open]");
  // A stand-in for the media element's clock: a 20 s clip at 10 s, playing.
  await page.evaluate(() => {
    const v = document.querySelector(".cp-video");
    let t = 10, paused = false;
    Object.defineProperty(v, "duration", { get: () => 20 });
    Object.defineProperty(v, "currentTime", { get: () => t, set: (x) => { t = x; } });
    Object.defineProperty(v, "paused", { get: () => paused });
    v.pause = () => { paused = true; v.dispatchEvent(new Event("pause")); };
    v.play = () => { paused = false; v.dispatchEvent(new Event("play")); return Promise.resolve(); };
  });
  const state = () => page.evaluate(() => {
    const v = document.querySelector(".cp-video");
    return { t: Math.round(v.currentTime * 1000) / 1000, paused: v.paused, title: document.querySelector(".cp-title").textContent,
      play: document.querySelector(".cp-playbtn").textContent, tab: TVL.activeTab(), rate: v.playbackRate };
  });
  assert.equal(await page.title(), "Clipe 5:10 · Tovrel");
  assert.equal(await page.evaluate(() => document.body.classList.contains("player-open")), true);
  const steps = [
    ["l", { t: 15, paused: true }], ["Shift+J", { t: 10 }], ["ArrowRight", { t: 11 }], ["ArrowLeft", { t: 10 }],
    [".", { t: 10.033 }], [",", { t: 10 }], ["j", { t: 5 }], ["j", { t: 0 }], ["j", { t: 0 }],
    ["Space", { paused: false, play: "Pausa" }], ["k", { paused: true, play: "Play" }],
    ["3", { tab: "clips", rate: 1 }], ["Control+l", { t: 0 }]
  ];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    const s = await state();
    for (const k of Object.keys(want)) assert.equal(s[k], want[k], key + " → " + k);
  }
  await page.keyboard.press("n");
  assert.equal((await state()).title, "Objetivo · 10:00");
  assert.equal(await page.title(), "Clipe 10:00 · Tovrel");
  await page.keyboard.press("P");
  await page.keyboard.press("p");
  assert.equal((await state()).title, "Kill · Jinx · 1:15");
  assert.equal(await page.isDisabled(".cp-prev"), true);
  await page.click(".cp-speed[data-rate='0.25']");
  assert.equal((await state()).rate, 0.25);
  await page.click(".cp-site");
  await page.waitForFunction(() => window.__mock.count("open_site") === 1);
  assert.deepEqual(await h.calls("open_site"), [{ url: "https://tovrel.test/partidas/BR1_3001700009#m1" }]);
  await page.screenshot({ path: path.join(shots(), "clips-player.png") });

  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("dialog.clip-player"), false);
  assert.equal(await page.title(), "Clipes · Tovrel");
  assert.equal(await page.evaluate(() => document.querySelector(".cp-video").hasAttribute("src")), false);
  assert.equal(await page.evaluate(() => document.body.classList.contains("player-open")), false);
  await b.closePage(h);
});

pageTest("matchClips follows at most 10 pages; playClip plays a cloud clip or opens the match page", async () => {
  const pageOf = (n) => ({ clips: [clip(100 + n, "kill", "Jinx", n * 10)], matches: [], next: "p" + (n + 1) });
  // No match on Início, so the coach opens none and asks for no clips of its own.
  const view = signedIn({ home: { riotId: "Lumen Vex#BR1", matches: [] } });
  const h = await b.open({ view, answers: { cloud_clips: Array.from({ length: 12 }, (_, i) => pageOf(i)) } });
  await mediaHost(h);
  const { page } = h;
  await page.waitForSelector("#panel-home .who-name");
  const before = await page.evaluate(() => window.__mock.count("cloud_clips"));
  const got = await page.evaluate(() => TVL.matchClips("BR1_3001700009").then((l) => l.length));
  const calls = (await h.calls("cloud_clips")).slice(before);
  assert.equal(calls.length, 10);
  assert.equal(got, 10);
  assert.deepEqual(calls[0], { query: { match: "BR1_3001700009", kind: null, cursor: null } });
  assert.ok(calls.slice(1).every((c) => typeof c.query.cursor === "string"));
  await page.evaluate(() => TVL.matchClips("BR1_3001700009"));
  assert.equal(await page.evaluate(() => window.__mock.count("cloud_clips")), before + 10, "a fresh cache answers");

  await page.evaluate(() => TVL.playClip("c999", "BR1_3001700009", "https://tovrel.test/partidas/BR1_3001700009"));
  assert.deepEqual(await h.calls("open_site"), [{ url: "https://tovrel.test/partidas/BR1_3001700009" }]);
  await page.evaluate(() => TVL.playClip("c103", "BR1_3001700009", null));
  await page.waitForSelector("dialog.clip-player[open]");
  assert.equal(await page.textContent(".cp-title"), "Kill · Jinx · 0:30");
  await page.keyboard.press("Escape");
  await b.closePage(h);
});
